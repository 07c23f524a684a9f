// Creating a shop: the home folder with its configuration files, the schema, the sample data.
// `qelorder init` and the test fixtures use these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/db/connection.h"

namespace qel {

// Creates <home>, <home>/config with "OndrelConfiguration.xml" (holding the connection string)
// and "SiteConfiguration.xml", <home>/log and <home>/Ondrel/TempEdiFtp. Existing files stay.
// A SQLite database inside the home is stored relative to it, so that a copied home uses its
// own; a password goes to the password file (host/database_secret.h).
void createShopHome(const std::string& home, const std::string& connectionString);
// Creates the folders of a home only (no configuration file yet).
void createShopFolders(const std::string& home);

// Points the home's configuration at another database: rewrites the ConnectionString setting
// (keeping the file's other settings; creating the file when missing) and replaces or removes
// the password file. The database itself is not touched.
void useShopDatabase(const std::string& home, const std::string& connectionString);

// The connection string as the configuration of `home` stores it: a SQLite path inside the home
// relative to it ("sqlite:shop.db"), any other as given but without its password.
std::string storedConnectionString(const std::string& home, const std::string& connectionString);
// The other way round: a relative SQLite path is taken from the home.
std::string resolvedConnectionString(const std::string& home, const std::string& connectionString);
// A path of the configuration or the export-file definitions: relative ones are taken from the
// home; absolute ones (also "\\server\share" and "D:\...") stay as they are.
std::string resolvedHomePath(const std::string& home, const std::string& path);

// A connection string as the user typed it: a relative SQLite path is taken from the current
// folder.
std::string connectionStringFromCommandLine(const std::string& connectionString);

// Rewrites the local paths of the export-file definitions that lie inside `home` relative to
// it (homes made before paths were stored so); returns how many values it changed.
int makeExportPathsRelative(Connection& connection, const std::string& home);

// The default connection string of a home: "sqlite:<home>/shop.db".
std::string defaultConnectionString(const std::string& home);

// Creates the schema or upgrades it to the newest version; returns that version.
int initSchema(Connection& connection);
// The schema version of a database without changing it: nullopt when it has no qelorder schema.
// Logs nothing: database errors reach the caller as they are.
std::optional<int> schemaVersionOf(Connection& connection);
// The newest schema version this program knows for a dialect ("sqlite", "postgresql").
int newestSchemaVersion(std::string_view dialect);

// Where the sample shop finds the systems outside it, all played by qelorder-sim on loopback:
// the card gateway (`qelorder-sim gateway --port 18081`, the sales parameter "CyberSource
// Serverhost") and the backend ERP (`qelorder-sim backend serve`, the sales parameter "Backend
// ERP address"). scripts/run.sh starts both on these ports.
inline constexpr const char* kSampleGatewayUrl = "http://127.0.0.1:18081";
inline constexpr const char* kSampleErpUrl = "http://127.0.0.1:18082";
struct SampleAddresses {
    std::string gateway = kSampleGatewayUrl;
    std::string erp = kSampleErpUrl;
};

// Adds the sample shop (partners, addresses, products, currencies, sales parameters, BIS
// instances, an export-file definition on a local folder below home, orders), its gateway and
// ERP at the given addresses. Does nothing when the sample data is already there.
void loadSampleData(Connection& connection, const std::string& home, const SampleAddresses& addresses = {});

}  // namespace qel
