// qelorder init: creates or upgrades the shop under the home folder; with --database on an
// existing home, switches the home to that database (creating or upgrading its schema there).
//
// The configuration changes only after the database is ready: an init that fails leaves the
// home as it was, and a database that cannot be reached is never written into it.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "host/database_secret.h"
#include "host/home.h"
#include "host/korvex_configuration.h"
#include "host/shop_check.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "platform/connection_string.h"
#include "platform/secret_scrubber.h"
#include "platform/text_file.h"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

// The ConnectionString setting as the file spells it ("" when it has none).
std::string configuredSetting(const LoadedConfiguration& configuration) {
    const auto section = configuration.sections.find("Ondrel");
    if (section == configuration.sections.end()) return "";
    const auto setting = section->second.find("ConnectionString");
    return setting == section->second.end() ? "" : setting->second;
}

int runInit(bool sample, const std::string& database, const std::string& passwordFile) {
    return runReporting("init", [&](int& code) {
        const std::string home = homeFolder();
        const std::string configFile = home + "/config/OndrelConfiguration.xml";
        const bool existing = fs::exists(configFile);
        std::shared_ptr<LoadedConfiguration> configuration;
        if (existing) {
            TextFileReader file(configFile);
            configuration = parseConfiguration(file.readAll(), configFile);
        }
        const char* environment = std::getenv("QEL_DATABASE");
        const bool fromEnvironment = environment != nullptr && *environment != '\0';

        std::string target;
        if (!database.empty()) {
            if (!passwordOf(database).empty()) {
                std::cerr << "qelorder init: " << kPasswordInUrl << "\n";
                code = kExitUsage;
                return;
            }
            target = commandLineDatabaseUrl(connectionStringFromCommandLine(database), {passwordFile});
        } else if (existing) {
            target = connectionStringOf(configuration.get(), "Ondrel");
        } else {
            target = fromEnvironment ? std::string(environment) : defaultConnectionString(home);
        }
        registerSecret(passwordOf(target));
        if (driverOf(target) == DbDriver::Unknown) {
            std::cerr << "qelorder init: '" << scrubSecrets(withoutPassword(target))
                      << "' is no database this program knows (use sqlite:PATH or postgresql://…)\n";
            code = kExitUsage;
            return;
        }

        createShopFolders(home);
        Connection connection;
        openShopDatabase(connection, target);
        const int version = initSchema(connection);
        if (sample) loadSampleData(connection, home);
        prepareCardStore(connection);
        // A home made before paths were stored relative to it becomes one that can move.
        const bool ownDatabase = !database.empty() || !fromEnvironment;
        const int madeRelative = ownDatabase ? makeExportPathsRelative(connection, home) : 0;
        connection.close();

        const std::string stored = storedConnectionString(home, target);
        const bool changed = existing && ownDatabase && stored != configuredSetting(*configuration);
        const bool switching = changed && !database.empty();
        if (!existing) {
            createShopHome(home, database.empty() ? defaultConnectionString(home) : target);
        } else if (changed) {
            // A new database, or the same one stored relative to the home (and without password).
            useShopDatabase(home, target);
        }

        Sls_ResetConnectionStringCache();

        const std::string done =
            ": schema version " + std::to_string(version) + (sample ? ", sample data loaded" : "");
        if (switching) {
            std::cout << "shop at " << home << " now uses " << databaseDisplayName(target) << done << "\n"
                      << "the database it used before ("
                      << databaseDisplayName(
                             resolvedConnectionString(home, configuredSetting(*configuration)))
                      << ") is kept as it was\n";
        } else {
            std::cout << "shop at " << home << done << "\n";
        }
        if (madeRelative > 0 || (changed && !switching))
            std::cout << "paths of the shop now stored relative to " << home << ", so that it can move\n";
        if (fromEnvironment && !database.empty())
            std::cerr
                << "qelorder init: note: QEL_DATABASE is set and overrides the configuration for every run\n";
    });
}

}  // namespace

void addInitCommand(CLI::App& app, CommandList& commands) {
    auto* init = app.add_subcommand("init", "create or upgrade the shop under the home folder");
    static bool sample = false;
    static std::string database;
    init->add_flag("--sample", sample, "load the sample shop");
    init->add_option("--database", database,
                     "connection string without password (default: sqlite:<home>/shop.db); on an existing "
                     "shop, switch to it");
    static std::string passwordFile;
    init->add_option("--password-file", passwordFile,
                     "file whose first line is the database password (else PGPASSWORD, else a prompt)");
    commands.emplace_back(init, [] { return runInit(sample, database, passwordFile); });
}

}  // namespace qel::cli
