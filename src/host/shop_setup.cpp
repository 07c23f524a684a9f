/*
 * Sets up a shop home and keeps its database current. It creates the folders and the configuration
 * files, rewrites the connection setting, and converts connection strings between their stored,
 * home-relative form and their resolved form. It applies the embedded SQL scripts in version
 * order, recording each one in SCHEMAVERSION. Among these functions, only initSchema moves a
 * schema forward; schemaVersionOf and newestSchemaVersion just read what a database holds and what
 * the program knows. Sample data goes in once, and its presence is judged by the BISINSTANCE row
 * 1.
 */
#include "host/shop_setup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

#include "host/database_secret.h"
#include "host/home.h"
#include "host/embedded_sql.h"
#include "lib/guard.h"
#include "platform/process/clock.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/db/connection_string.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

// Writes a configuration file unless one is there already: the shop's own edits win.
void writeConfigurationFile(const std::string& path, const std::string& section, const Settings& settings) {
    // Since existing files are kept, running setup again on an existing home leaves its settings
    // as they are.
    if (fs::exists(path)) return;
    pugi::xml_document document;
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    auto sectionNode = document.append_child("Configuration").append_child("Section");
    sectionNode.append_attribute("name") = section.c_str();
    for (const auto& [name, value] : settings) {
        auto setting = sectionNode.append_child("Setting");
        setting.append_attribute("name") = name.c_str();
        setting.append_attribute("value") = value.c_str();
    }
    if (!document.save_file(path.c_str(), "  "))
        raiseFailure(errnum::PermissionDenied, "Cannot write " + path);
    // The site configuration holds a membership credential: for its owner only, like the other.
    std::error_code error;
    // The error_code form keeps a file system without POSIX permissions from failing the setup.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
}

// The schema folder of a database kind.
std::string schemaFolder(Connection& connection) {
    // Every dialect other than "postgresql" uses the SQLite scripts.
    return connection.dialect() == "postgresql" ? "postgres/" : "sqlite/";
}

// Versions are the leading number of a script's name: "sqlite/001_initial.sql" is version 1.
int scriptVersion(std::string_view name, std::string_view folder) {
    // Version 0 means "not a schema script": "postgres/002_a.sql" with folder "sqlite/" gives 0,
    // and so do "sqlite/readme.sql" (no digits), "sqlite/12.sql" (no '_') and "sqlite/12" (digits
    // only). Version 0 is never above a current version, so these files are never run.
    if (name.substr(0, folder.size()) != folder) return 0;
    const std::string_view file = name.substr(folder.size());
    const size_t digits = file.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || file[digits] != '_') return 0;
    return std::stoi(std::string(file.substr(0, digits)));
}

std::string_view embeddedScript(std::string_view name) {
    for (const auto& file : embeddedSqlFiles()) {
        if (file.name == name) return file.text;
    }
    raiseFailure(errnum::FileNotFound, "The program holds no script " + std::string(name));
}

// The configuration file's document, or an empty one with its declaration when there is none.
void loadOrStartConfiguration(pugi::xml_document& document, const std::string& path) {
    if (fs::exists(path)) {
        const pugi::xml_parse_result parsed =
            document.load_file(path.c_str(), pugi::parse_default | pugi::parse_declaration);
        // A broken file raises instead of being replaced, so useShopDatabase never overwrites a
        // configuration it cannot read.
        if (!parsed)
            raiseFailure(errnum::Unspecified, "the configuration " + path +
                                                  " is not valid XML: " + parsed.description() +
                                                  " at offset " + std::to_string(parsed.offset));
        return;
    }
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
}

// Written atomically, so that a reader never sees half a configuration.
void saveConfiguration(const pugi::xml_document& document, const std::string& path) {
    std::ostringstream text;
    document.save(text, "  ");
    // A nonzero result is an errno value; the file gets mode 0600, for its owner only.
    if (const int error = writeFileAtomically(path, text.str(), 0600))
        raiseFailure(errnoNumber(error, path), "cannot write " + path + ": " + errnoText(error));
}

bool isAbsoluteShopPath(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    // "D:\edi" or "D:/edi": a drive path the shop's own rules accept.
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Creating SCHEMAVERSION when it is missing makes a brand-new database read 0. This runs outside
// the per-script transactions of initSchema.
int currentVersion(Connection& connection) {
    connection.executeScript(
        "CREATE TABLE IF NOT EXISTS SCHEMAVERSION (VERSION INTEGER NOT NULL PRIMARY KEY, "
        "APPLIED TIMESTAMP NOT NULL)");
    Recordset rows = connection.query("SELECT MAX(VERSION) AS VERSION FROM SCHEMAVERSION");
    const Variant version = rows.isEmpty() ? Variant::null() : rows.field("VERSION");
    return version.isNull() ? 0 : version.toInt32();
}

}  // namespace

// Unlike currentVersion, this creates nothing. It returns nullopt both when the table is missing
// and when it holds no row.
std::optional<int> schemaVersionOf(Connection& connection) {
    const bool postgres = connection.dialect() == "postgresql";
    // PostgreSQL stores unquoted names in lower case, hence 'schemaversion'; SQLite keeps the
    // spelling of the CREATE, so the name is compared upper-cased.
    const Recordset table = connection.query(
        postgres ? "SELECT COUNT(*) AS N FROM information_schema.tables WHERE table_schema = "
                   "current_schema() AND table_name = 'schemaversion'"
                 : "SELECT COUNT(*) AS N FROM sqlite_master WHERE type = 'table' AND UPPER(name) = "
                   "'SCHEMAVERSION'");
    if (table.field("N").toInt64() == 0) return std::nullopt;
    Recordset rows = connection.query("SELECT MAX(VERSION) AS VERSION FROM SCHEMAVERSION");
    const Variant found = rows.isEmpty() ? Variant::null() : rows.field("VERSION");
    if (found.isNull()) return std::nullopt;
    return found.toInt32();
}

// Returns the highest scriptVersion among the embedded files of the dialect's folder, or 0 when
// there is none.
int newestSchemaVersion(std::string_view dialect) {
    const std::string folder = dialect == "postgresql" ? "postgres/" : "sqlite/";
    int newest = 0;
    for (const auto& script : embeddedSqlFiles())
        newest = std::max(newest, scriptVersion(script.name, folder));
    return newest;
}

void createShopFolders(const std::string& home) {
    guardRaise(
        "ShopSetup.createShopFolders",
        [&] {
            // The empty entry creates the home itself; makeHomePrivate runs after every folder
            // exists.
            for (const char* folder : {"", "/config", "/log", "/Ondrel/TempEdiFtp"})
                fs::create_directories(home + folder);
            makeHomePrivate(home);
        },
        [&]() -> Info { return "Home: " + home; });
}

void createShopHome(const std::string& home, const std::string& connectionString) {
    guardRaise(
        "ShopSetup.createShopHome",
        [&] {
            createShopFolders(home);
            // The password of a database URL goes to a file of its own, readable by the owner only.
            writeConfigurationFile(home + "/config/OndrelConfiguration.xml", "Ondrel",
                                   {{"ConnectionString", storedConnectionString(home, connectionString)}});
            // The password file is written whenever the URL carries a password, even when the
            // configuration file already existed and was kept.
            if (const std::string password = passwordOf(connectionString); !password.empty())
                writeDatabasePassword(home + "/config", password);
            writeConfigurationFile(home + "/config/SiteConfiguration.xml", "MEMBERSHIP",
                                   {{"MemScriptUser", "cn=OrderScript,ou=Services"},
                                    {"MemScriptCode", "ondrel-order-script"},
                                    {"LDAPRoot", "o=Ondrel"}});
        },
        [&]() -> Info { return "Home: " + home; });
}

void useShopDatabase(const std::string& home, const std::string& connectionString) {
    guardRaise(
        "ShopSetup.useShopDatabase",
        [&] {
            const std::string path = home + "/config/OndrelConfiguration.xml";
            pugi::xml_document document;
            loadOrStartConfiguration(document, path);
            pugi::xml_node root = document.child("Configuration");
            // Each level is created only when it is missing, so other sections and settings of an
            // existing configuration survive.
            if (!root) root = document.append_child("Configuration");
            pugi::xml_node section = root.find_child_by_attribute("Section", "name", "Ondrel");
            if (!section) {
                section = root.append_child("Section");
                section.append_attribute("name") = "Ondrel";
            }
            pugi::xml_node setting = section.find_child_by_attribute("Setting", "name", "ConnectionString");
            if (!setting) {
                setting = section.append_child("Setting");
                setting.append_attribute("name") = "ConnectionString";
            }
            // The value attribute is created first, because pugixml ignores an assignment to an
            // attribute that does not exist.
            if (!setting.attribute("value")) setting.append_attribute("value");
            setting.attribute("value") = storedConnectionString(home, connectionString).c_str();
            // The password goes first: a configuration naming a server whose password is missing
            // would fail at every run.
            if (const std::string password = passwordOf(connectionString); !password.empty()) {
                writeDatabasePassword(home + "/config", password);
            } else {
                // A password file left from the database before would be offered to this one.
                std::error_code ignored;
                fs::remove(databasePasswordPath(home + "/config"), ignored);
            }
            // The configuration is saved last, after the password file has been written or
            // removed.
            saveConfiguration(document, path);
        },
        [&]() -> Info { return "Home: " + home; });
}

// With home "/h", "sqlite:/h/data/shop.db" is stored as "sqlite:data/shop.db", while
// "sqlite:/srv/shop.db" (relative "../srv/shop.db") and relative paths stay as given. Other
// drivers are stored without their password.
std::string storedConnectionString(const std::string& home, const std::string& connectionString) {
    if (driverOf(connectionString) != DbDriver::Sqlite) return withoutPassword(connectionString);
    const std::string path = sqlitePathOf(connectionString);
    if (path.empty() || path[0] != '/') return connectionString;
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(home));
    if (relative.empty() || *relative.begin() == "..") return connectionString;
    return "sqlite:" + relative.string();
}

// This reverses storedConnectionString: "sqlite:data/shop.db" with home "/h" gives
// "sqlite:/h/data/shop.db". Absolute paths, ":memory:" and "file:" URIs pass unchanged.
std::string resolvedConnectionString(const std::string& home, const std::string& connectionString) {
    if (driverOf(connectionString) != DbDriver::Sqlite) return connectionString;
    const std::string path = sqlitePathOf(connectionString);
    // ":memory:" and "file:" URIs are SQLite's own forms, not paths.
    if (path.empty() || path[0] == '/' || path[0] == ':' || path.rfind("file:", 0) == 0)
        return connectionString;
    return "sqlite:" + home + "/" + path;
}

std::string resolvedHomePath(const std::string& home, const std::string& path) {
    if (path.empty() || isAbsoluteShopPath(path)) return path;
    return home + "/" + path;
}

// A relative SQLite path given on the command line is taken from the working directory, not the
// home: "sqlite:shop.db" run in /work becomes "sqlite:/work/shop.db".
std::string connectionStringFromCommandLine(const std::string& connectionString) {
    if (driverOf(connectionString) != DbDriver::Sqlite) return connectionString;
    const std::string path = sqlitePathOf(connectionString);
    if (path.empty() || path[0] == '/' || path[0] == ':' || path.rfind("file:", 0) == 0)
        return connectionString;
    return "sqlite:" + fs::absolute(path).lexically_normal().string();
}

// Turns the export paths of rows that do not use FTP into home-relative ones. Returns the number
// of updated rows.
int makeExportPathsRelative(Connection& connection, const std::string& home) {
    int changed = 0;
    guardRaise("ShopSetup.makeExportPathsRelative", [&] {
        Recordset rows = connection.query(
            "SELECT FILENAME, CONFIRMATIONFILENAME, USEFTP FROM ORDEREXPORTFILE WHERE LOWER(TRIM(USEFTP)) <> "
            "'true' "
            "OR USEFTP IS NULL");
        const std::string prefix = home + "/";
        Transaction transaction(connection);
        for (; !rows.eof(); rows.moveNext()) {
            for (const char* column : {"FILENAME", "CONFIRMATIONFILENAME"}) {
                const std::string path = textOrEmpty(rows.field(column));
                // Only paths below the home change: with home "/h", "/h/edi/out/x" becomes
                // "edi/out/x", while "/h/" itself and "/hx/y" are skipped.
                if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
                // The update matches by value, so every row holding that path changes at once; a
                // later row with the same path then updates nothing and adds 0 to the count.
                changed += static_cast<int>(connection.execute(
                    std::string("UPDATE ORDEREXPORTFILE SET ") + column + " = ? WHERE " + column + " = ?",
                    {path.substr(prefix.size()), path}));
            }
        }
        transaction.commit();
    });
    return changed;
}

std::string defaultConnectionString(const std::string& home) {
    return "sqlite:" + home + "/shop.db";
}

// Applies every embedded script of the dialect numbered above the recorded version and returns the
// version reached. Each script commits together with its SCHEMAVERSION row, so a version is
// recorded only for a script that committed.
int initSchema(Connection& connection) {
    int version = 0;
    guardRaise("ShopSetup.initSchema", [&] {
        version = currentVersion(connection);
        const std::string folder = schemaFolder(connection);
        // The embedded list is sorted by name, so versions come in order.
        for (const auto& script : embeddedSqlFiles()) {
            const int scriptNumber = scriptVersion(script.name, folder);
            // Scripts from the other dialect's folder and unnumbered files score 0 and are always
            // skipped here.
            if (scriptNumber <= version) continue;
            Transaction transaction(connection);
            connection.executeScript(script.text);
            connection.execute("INSERT INTO SCHEMAVERSION (VERSION, APPLIED) VALUES (?, ?)",
                               {scriptNumber, Variant(now())});
            transaction.commit();
            version = scriptNumber;
        }
    });
    return version;
}

void loadSampleData(Connection& connection, const std::string& home, const SampleAddresses& addresses) {
    guardRaise(
        "ShopSetup.loadSampleData",
        [&] {
            // The BISINSTANCE row with BISID 1 marks sample data as loaded, so a second call
            // changes nothing, the EDI folders included.
            if (!connection.query("SELECT BISID FROM BISINSTANCE WHERE BISID = 1").isEmpty()) return;
            for (const char* folder : {"/edi/out", "/edi/in", "/edi/command"})
                fs::create_directories(home + folder);

            // All the sample scripts and updates commit together, so a failure leaves no partial
            // sample behind the BISID 1 marker.
            Transaction transaction(connection);
            connection.executeScript(embeddedScript("sample.sql"));
            connection.executeScript(embeddedScript("sample_payment.sql"));
            connection.executeScript(embeddedScript("sample_requisition.sql"));
            connection.execute(
                "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, "
                "CONFIRMATIONMESSAGETYPE, "
                "USEEDISEMAPHORE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP, SYSTEM, SYSTEMPORT, "
                "PROXYSERVER, "
                "PROXYPORT, LOGIN, PASSWORD, BISID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                // Paths relative to the home: a copied home works on its own folders.
                {"edi/out/orders.edi", "0", "edi/in/confirm.txt", "0", "false", ",", "'", "false", "", "", "",
                 "", "", "", 1});
            connection.execute("UPDATE ORDERHEADER SET HEADERTEXT = ? WHERE ORDERID = ?",
                               {"Deliver before noon.\r\nUse the rear entrance, ramp B.", "W1002"});
            connection.execute(
                "UPDATE PRODUCTCONFIGURATION SET EDITEXT = ? WHERE CONFIGID = ?",
                {"CFG,CAB-300,2\r\nVOP,COLOUR,RAL9010\r\nVOP,WIDTH,1200\r\nVOP,SHELVES,4", "CFG-0001"});
            connection.execute("UPDATE PRODUCTCONFIGURATION SET EDITEXT = ? WHERE CONFIGID = ?",
                               {"CFG,CAB-300,1", "CFG-0002"});
            // Every @NOW@ in the backend script becomes the current time in ISO form before the
            // script runs.
            connection.executeScript(replaceAll(embeddedScript("sample_backend.sql"), "@NOW@", now().iso()));
            // The gateway and ERP addresses come from the caller rather than from the scripts.
            connection.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                               {addresses.gateway});
            connection.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('Backend ERP address', ?)",
                               {addresses.erp});
            transaction.commit();
        },
        [&]() -> Info { return "Home: " + home; });
}

}  // namespace qel
