/*
 * Checks a shop in three steps: the home folder and its configuration file, the connection string
 * the configuration names, then whether the database opens and its schema version matches. Each
 * step fills ShopAccess fields that the next step reads (configFile, then connectionString,
 * dialect and database), so checkShop runs them in that order and stops at the first failure. A
 * failed ShopCheck carries a cause with secrets scrubbed and a suggested fix. openShopDatabase
 * turns a driver's failure into one short line that names the database.
 */
#include "host/shop_check.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "host/korvex_configuration.h"
#include "host/shop_setup.h"
#include "lib/guard.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/secret_scrubber.h"
#include "platform/files/text_file.h"
#include "lib/shop_home.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

ShopCheck passed(std::string found) {
    ShopCheck check;
    check.found = std::move(found);
    return check;
}

ShopCheck failed(std::string cause, std::string fix) {
    ShopCheck check;
    check.ok = false;
    // Only the cause is scrubbed; the fix texts are fixed strings.
    check.cause = scrubSecrets(cause);
    check.fix = std::move(fix);
    return check;
}

// The first line of a driver's message, without the wrapping our own layers put around it.
std::string plainCause(const std::string& description) {
    static constexpr std::string_view kWrapper = "Cannot connect to the PostgreSQL database: ";
    std::string text = description;
    if (const size_t at = text.find(kWrapper); at != std::string::npos)
        text = text.substr(at + kWrapper.size());
    // Only the first line is kept; with no line break, find_first_of gives npos and substr keeps
    // the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    // The server's message follows its severity after two blanks ("FATAL:  database \"x\" does
    // not exist"): that is the cause and stays. libpq's hint ("Is the server running…") follows
    // its message after two blanks as well, and goes.
    text = replaceAll(text, ":  ", ": ");
    // A made-up example: "FATAL:  role \"x\" failed.  Try again" becomes "FATAL: role \"x\"
    // failed.  Try again", is cut at the double blank, and then loses its final period.
    text = text.substr(0, text.find("  "));
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return trim(text);
}

bool hasSqliteHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    // The 16 bytes compared include the literal's terminating NUL; a file shorter than 16 bytes
    // fails on gcount.
    return in.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0;
}

const char* kNotAShopFix = "run qelorder init";

}  // namespace

std::string databaseDisplayName(const std::string& connectionString) {
    // A SQLite database is shown by its file path; any other connection string is shown with its
    // password removed.
    if (driverOf(connectionString) == DbDriver::Sqlite) return sqlitePathOf(connectionString);
    return withoutPassword(connectionString);
}

void openShopDatabase(Connection& connection, const std::string& connectionString) {
    std::string problem;
    // The failure is caught here rather than passed on, so it can be raised again with the
    // database's display name.
    runGuarded([&] { connection.open(connectionString); },
               [&](const ErrorState& failure) { problem = plainCause(failure.Description); });
    if (problem.empty()) return;
    const std::string name = databaseDisplayName(connectionString);
    raiseFailure(errnum::Unspecified,
                 scrubSecrets(driverOf(connectionString) == DbDriver::Postgres
                                  ? "cannot reach the PostgreSQL database " + name + ": " + problem
                                  : "cannot open " + name + ": " + problem));
}

ShopCheck checkShopHome(ShopAccess& access) {
    // configFile is set even when the check fails, and checkShopConfiguration reads it.
    access.configFile = access.home + "/config/OndrelConfiguration.xml";
    std::error_code error;
    // The error_code overloads make an unreadable path count as missing instead of throwing.
    if (!fs::is_directory(access.home, error) || !fs::exists(access.configFile, error)) {
        return failed("not a qelorder shop: run qelorder init (no " + access.configFile + ")",
                      "qelorder init creates the shop here; or give the right --home or QEL_HOME");
    }
    return passed("home " + access.home);
}

ShopCheck checkShopConfiguration(ShopAccess& access) {
    std::string problem;
    std::shared_ptr<LoadedConfiguration> configuration;
    runGuarded(
        [&] {
            TextFileReader file(access.configFile);
            configuration = parseConfiguration(file.readAll(), access.configFile);
        },
        [&](const ErrorState& failure) { problem = plainCause(failure.Description); });
    if (!problem.empty()) {
        // rfind at position 0 is a starts-with test: a message that already names the
        // configuration is kept as it is.
        if (problem.rfind("the configuration ", 0) != 0)
            problem = "cannot read the configuration " + access.configFile + ": " + problem;
        return failed(problem, "correct the file, or move it away and run qelorder init --database URL");
    }

    // origin tells the user whether QEL_DATABASE or the configuration file supplied the database,
    // and the fixes differ to match.
    access.fromEnvironment = ShopHome::current().databaseFromEnvironment().has_value();
    access.connectionString = connectionStringOf(configuration.get(), "Ondrel");
    access.database = databaseDisplayName(access.connectionString);
    const std::string origin =
        access.fromEnvironment ? std::string("QEL_DATABASE") : "the configuration " + access.configFile;
    if (access.connectionString.empty()) {
        return failed(origin + " names no database (no ConnectionString setting in the Ondrel section)",
                      "run qelorder init --database URL");
    }
    // dialect is set only for a known driver; checkShopDatabase and newestSchemaVersion read it.
    switch (driverOf(access.connectionString)) {
        case DbDriver::Sqlite:
            access.dialect = "sqlite";
            break;
        case DbDriver::Postgres:
            access.dialect = "postgresql";
            break;
        case DbDriver::Unknown:
            return failed(origin + " names no database this program knows: '" + access.database +
                              "' (use sqlite:PATH or postgresql://…)",
                          access.fromEnvironment ? "correct or unset QEL_DATABASE"
                                                 : "run qelorder init --database URL");
    }
    return passed("configuration " + access.configFile +
                  (access.fromEnvironment ? " (the database comes from QEL_DATABASE)" : ""));
}

ShopCheck checkShopDatabase(ShopAccess& access) {
    // SQLite files are checked before connecting, so a missing path, a folder or a foreign file
    // gets its own message; an empty file passes on to be opened.
    if (access.dialect == "sqlite") {
        const std::string path = sqlitePathOf(access.connectionString);
        std::error_code error;
        if (!fs::exists(path, error)) {
            return failed("not a qelorder shop: run qelorder init (no " + path + ")",
                          access.fromEnvironment ? "qelorder init creates it; or correct QEL_DATABASE"
                                                 : std::string(kNotAShopFix) + " creates it");
        }
        if (!fs::is_regular_file(path, error))
            return failed(path + " is not a SQLite database (it is not a file)",
                          "remove it, then run qelorder init");
        if (fs::file_size(path, error) > 0 && !hasSqliteHeader(path)) {
            return failed(path + " is not a SQLite database",
                          "restore the database from a backup, or move the file away and run qelorder init");
        }
    }

    std::optional<int> version;
    std::string problem;
    runGuarded(
        [&] {
            Connection connection;
            openShopDatabase(connection, access.connectionString);
            // An empty optional means the database holds no qelorder schema, as opposed to failing
            // to open.
            version = schemaVersionOf(connection);
        },
        [&](const ErrorState& failure) { problem = failure.Description; });
    if (!problem.empty()) {
        return failed(problem, access.dialect == "postgresql"
                                   ? "start the server or correct the URL (qelorder init --database URL)"
                                   : "check the file and its permissions");
    }
    if (!version) {
        return failed(
            "not a qelorder shop: run qelorder init (" + access.database + " holds no qelorder schema)",
            kNotAShopFix);
    }
    access.schemaVersion = *version;
    const int newest = newestSchemaVersion(access.dialect);
    // An older schema can be upgraded by init; a newer one is refused, because this program does
    // not know it.
    if (*version < newest) {
        return failed("the database " + access.database + " has schema version " + std::to_string(*version) +
                          ", this qelorder needs " + std::to_string(newest) +
                          ": run qelorder init to upgrade it",
                      "run qelorder init (it upgrades the schema and keeps every row)");
    }
    if (*version > newest) {
        return failed("the database " + access.database + " has schema version " + std::to_string(*version) +
                          ", newer than this qelorder knows (" + std::to_string(newest) + ")",
                      "use the qelorder that upgraded it");
    }
    return passed("database " + access.database + " reachable, schema version " + std::to_string(*version));
}

ShopCheck checkShop(ShopAccess& access) {
    // The steps share access and run in order; the first failing check is returned unchanged.
    for (ShopCheck (*step)(ShopAccess&) : {checkShopHome, checkShopConfiguration, checkShopDatabase}) {
        ShopCheck check = step(access);
        if (!check.ok) return check;
    }
    return passed("shop at " + access.home);
}

}  // namespace qel
