// qelorder init: creates or upgrades the shop under the home folder.
#include <iostream>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "payment/card_vault.h"

namespace qel::cli {

namespace {

int runInit(bool sample, const std::string& database) {
    return runReporting("init", [&](int&) {
        const std::string home = homeFolder();
        const std::string connectionString = database.empty() ? defaultConnectionString(home) : database;
        createShopHome(home, connectionString);
        Sls_ResetConnectionStringCache();
        Connection connection;
        connection.open(Sls_ConnectionString());
        const int version = initSchema(connection);
        if (sample) loadSampleData(connection, home);
        prepareCardStore(connection);
        std::cout << "shop at " << home << ": schema version " << version
                  << (sample ? ", sample data loaded" : "") << "\n";
    });
}

}  // namespace

void addInitCommand(CLI::App& app, CommandList& commands) {
    auto* init = app.add_subcommand("init", "create or upgrade the shop under the home folder");
    static bool sample = false;
    static std::string database;
    init->add_flag("--sample", sample, "load the sample shop");
    init->add_option("--database", database, "connection string (default: sqlite:<home>/shop.db)");
    commands.emplace_back(init, [] { return runInit(sample, database); });
}

}  // namespace qel::cli
