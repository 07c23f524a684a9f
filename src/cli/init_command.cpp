// qelorder init: creates or upgrades the shop under the home folder; with --database on an
// existing home, switches the home to that database (creating or upgrading its schema there).
//
// The configuration changes only after the database is ready: an init that fails leaves the
// home as it was, and a database that cannot be reached is never written into it.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "host/database_secret.h"
#include "host/home.h"
#include "host/korvex_configuration.h"
#include "host/shop_check.h"
#include "host/shop_setup.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/secret_scrubber.h"
#include "platform/files/text_file.h"
#include "lib/shop_home.h"
#include "requisition/partner_urls.h"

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

// The number of orders in a database: 0 for a database without the shop's tables (or an SQLite
// file not made yet, which this does not create); nothing when it cannot be reached.
std::optional<int64_t> orderCount(const std::string& connectionString) {
    if (driverOf(connectionString) == DbDriver::Sqlite && !fs::exists(sqlitePathOf(connectionString))) return 0;
    Connection connection;
    if (!runGuarded([&] { connection.open(connectionString); }, [](const ErrorState&) {})) return std::nullopt;
    int64_t count = 0;
    runGuarded([&] { count = connection.query("SELECT COUNT(*) AS N FROM ORDERHEADER").field("N").toInt64(); },
               [](const ErrorState&) {});
    return count;
}

bool isHttpUrl(const std::string& url) {
    const std::string lower = toLower(url);
    return (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) && lower.find("://") + 3 < lower.size();
}

int runInit(bool sample, const std::string& database, const std::string& passwordFile, bool force,
            const SampleAddresses& addresses) {
    return runReporting("init", [&](int& code) {
        for (const auto& [option, url] : {std::pair{"--gateway-url", addresses.gateway}, {"--erp-url", addresses.erp}}) {
            if (!isHttpUrl(url)) {
                std::cerr << "qelorder init: " << option << " takes an http:// or https:// address, not \"" << url
                          << "\"\n";
                code = kExitUsage;
                return;
            }
        }
        const std::string home = homeFolder();
        const std::string configFile = ShopHome::current().configurationFile();
        const bool existing = fs::exists(configFile);
        std::shared_ptr<LoadedConfiguration> configuration;
        if (existing) {
            TextFileReader file(configFile);
            configuration = parseConfiguration(file.readAll(), configFile);
        }
        const std::optional<std::string> environment = ShopHome::current().databaseFromEnvironment();
        const bool fromEnvironment = environment.has_value();

        std::string target;
        if (!database.empty()) {
            if (!passwordOf(database).empty()) {
                std::cerr << "qelorder init: " << kPasswordInUrl << "\n";
                code = kExitUsage;
                return;
            }
            // sqlite:shop.db names a file in the home, as the configuration stores it.
            target = commandLineDatabaseUrl(
                connectionStringFromCommandLine(resolvedConnectionString(home, database)), {passwordFile});
        } else if (existing) {
            target = connectionStringOf(configuration.get(), "Ondrel");
        } else {
            target = fromEnvironment ? *environment : defaultConnectionString(home);
        }
        registerSecret(passwordOf(target));
        if (driverOf(target) == DbDriver::Unknown) {
            std::cerr << "qelorder init: '" << scrubSecrets(withoutPassword(target))
                      << "' is no database this program knows (use sqlite:PATH or postgresql://…)\n";
            code = kExitUsage;
            return;
        }

        // Switching a home whose orders would stay behind in the database it used so far.
        if (existing && !database.empty() && !force) {
            const std::string before = resolvedConnectionString(home, configuredSetting(*configuration));
            if (connectionStringFromCommandLine(before) != target) {
                const int64_t held = orderCount(connectionStringFromCommandLine(before)).value_or(0);
                if (held > 0 && orderCount(target) == 0) {
                    std::cerr << "qelorder init: the shop at " << home << " holds " << held
                              << (held == 1 ? " order" : " orders") << " in " << databaseDisplayName(before)
                              << "; they would stay there, and " << databaseDisplayName(target)
                              << " holds none. qelorder migrate --to … moves them with the shop; "
                              << "init --database … --force switches to the empty database anyway\n";
                    code = 1;
                    return;
                }
            }
        }

        createShopFolders(home);
        Connection connection;
        openShopDatabase(connection, target);
        const int version = initSchema(connection);
        if (sample) {
            loadSampleData(connection, home, addresses);
            // The sample's buying organisations answer at the buyer simulator on loopback: their
            // entries name that address itself, as the allow-list wants for loopback. Written once;
            // a list the operator changed since stays as it is.
            const std::string partnerUrls = home + "/config/partner-urls";
            if (!std::filesystem::exists(partnerUrls)) {
                PartnerUrls urls(partnerUrls);
                urls.allow(1, "http://127.0.0.1:18080/acme/");
                urls.allow(3, "http://127.0.0.1:18080/cobalt/");
            }
        }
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
    struct InitOptions {
        bool sample = false;
        std::string database;
        bool force = false;
        std::string passwordFile;
        SampleAddresses addresses;
    };
    auto options = std::make_shared<InitOptions>();  // lives as long as the function that runs the command
    init->add_flag("--sample", options->sample, "load the sample shop");
    init->add_option("--database", options->database,
                     "connection string without password (default: sqlite:<home>/shop.db; a relative SQLite "
                     "path is taken from the home); on an existing shop, switch to it");
    init->add_option("--password-file", options->passwordFile,
                     "file whose first line is the database password (else PGPASSWORD, else a prompt)");
    auto* gateway = init->add_option("--gateway-url", options->addresses.gateway,
                                     "the sample shop's card gateway (default: qelorder-sim gateway at "
                                     "http://127.0.0.1:18081)");
    auto* erp = init->add_option("--erp-url", options->addresses.erp,
                                 "the sample shop's backend ERP (default: qelorder-sim backend serve at "
                                 "http://127.0.0.1:18082)");
    gateway->needs(init->get_option("--sample"));
    erp->needs(init->get_option("--sample"));
    init->add_flag("--force", options->force,
                   "switch a home that holds orders to a database that holds none (the orders stay behind)");
    commands.emplace_back(init, [options] {
        return runInit(options->sample, options->database, options->passwordFile, options->force,
                       options->addresses);
    }, kWithoutShop);
}

}  // namespace qel::cli
