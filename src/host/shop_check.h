// Whether the home is a working shop, step by step: the home with its configuration file, the
// database the configuration names, and the schema there. Each step answers with one plain line
// for people and the fix; nothing is created, written or logged, so that a command can refuse
// before it touches anything (an SQLite file that is missing stays missing).
//
// Rules:
// - The steps run in order and each needs the one before it: checkShopDatabase uses what
//   checkShopConfiguration found in `access`.
// - The database named by QEL_DATABASE counts as the shop's database, as it does for every run.
// - A database counts as a shop only with the schema, at the version this program knows; an
//   older one is upgraded by `qelorder init`, a newer one needs a newer qelorder.
#pragma once

#include <string>

#include "platform/db/connection.h"

namespace qel {

// What the steps found, filled in as they succeed.
struct ShopAccess {
    std::string home;
    std::string configFile;
    std::string connectionString;  // the effective one, password included: never show it
    bool fromEnvironment = false;  // QEL_DATABASE named it
    std::string database;          // for people: a SQLite file's path, or the URL without password
    std::string dialect;           // "sqlite" / "postgresql"
    int schemaVersion = 0;
};

struct ShopCheck {
    bool ok = true;
    std::string found;  // what a passed step found ("configuration /h/config/OndrelConfiguration.xml")
    std::string cause;  // a failed step: the one-line cause
    std::string fix;    // a failed step: what to do about it
};

// <home> and <home>/config/OndrelConfiguration.xml exist.
ShopCheck checkShopHome(ShopAccess& access);
// The configuration parses and names a database that this program can open.
ShopCheck checkShopConfiguration(ShopAccess& access);
// The database opens (without being created), holds the schema, at the current version.
ShopCheck checkShopDatabase(ShopAccess& access);
// The three steps; the first that fails, or a passed check.
ShopCheck checkShop(ShopAccess& access);

// Opens the connection; a failure raises (without logging) with one plain line naming the
// database: "cannot reach the PostgreSQL database postgresql://u@h/db: connection refused…".
void openShopDatabase(Connection& connection, const std::string& connectionString);

// A connection string as people may see it: the path of a SQLite file, any other without password.
std::string databaseDisplayName(const std::string& connectionString);

}  // namespace qel
