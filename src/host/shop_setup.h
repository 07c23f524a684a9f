// Creating a shop: the home folder with its configuration files, the schema, the sample data.
// `qelorder init` and the test fixtures use these.
#pragma once

#include <string>

#include "platform/connection.h"

namespace qel {

// Creates <home>, <home>/config with "OndrelConfiguration.xml" (holding the connection string)
// and "SiteConfiguration.xml", <home>/log and <home>/Ondrel/TempEdiFtp. Existing files stay.
void createShopHome(const std::string& home, const std::string& connectionString);

// The default connection string of a home: "sqlite:<home>/shop.db".
std::string defaultConnectionString(const std::string& home);

// Creates the schema or upgrades it to the newest version; returns that version.
int initSchema(Connection& connection);

// Adds the sample shop (partners, addresses, products, currencies, sales parameters, BIS
// instances, an export-file definition on a local folder below home, orders). Does nothing
// when the sample data is already there.
void loadSampleData(Connection& connection, const std::string& home);

}  // namespace qel
