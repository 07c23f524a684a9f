// qelorder migrate --to URL: copies the shop's database (every table, in one transaction on the
// target, counts verified) into an empty database, typically a PostgreSQL server when one
// machine is no longer enough, and switches the home to it. The database before stays as it
// was. It holds the run lease, so no cycle changes the shop while it is copied.
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "host/database_secret.h"
#include "host/home.h"
#include "host/shop_check.h"
#include "host/shop_copy.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "platform/db/connection_string.h"
#include "platform/secret_scrubber.h"
#include "lib/shop_home.h"

namespace qel::cli {

namespace {

int runMigrate(const std::string& to, const std::string& passwordFile, double waitSeconds) {
    // A password written inside --to is refused with the usage exit code before any file is read
    // or database opened.
    if (!passwordOf(to).empty()) {
        std::cerr << "qelorder migrate: " << kPasswordInUrl << "\n";
        return kExitUsage;
    }
    std::string target;
    // Building the full target URL runs under runReporting, so a failure there returns its exit
    // code before the lease is taken.
    if (const int code = runReporting("migrate", [&](int&) {
            target = commandLineDatabaseUrl(connectionStringFromCommandLine(to), {passwordFile});
        });
        code != 0)
        return code;
    // An unknown driver is a usage error; the target is shown with its password removed and
    // secrets scrubbed.
    if (driverOf(target) == DbDriver::Unknown) {
        std::cerr << "qelorder migrate: '" << scrubSecrets(withoutPassword(target))
                  << "' is no database this program knows (use postgresql://… or sqlite:PATH)\n";
        return kExitUsage;
    }
    // Passes --wait on to runHoldingLease; the checks, the copy and the switch below all happen
    // inside it.
    return runHoldingLease("migrate", waitSeconds, [&](int&) {
        const std::string home = homeFolder();
        const std::string source = Sls_ConnectionString();
        // Display names are compared, so a target that displays the same as the current database
        // is refused rather than copied onto itself.
        if (databaseDisplayName(source) == databaseDisplayName(target))
            raiseFailure(errnum::Unspecified, "the shop already uses " + databaseDisplayName(target));

        Connection from;
        openShopDatabase(from, source);
        Connection into;
        openShopDatabase(into, target);
        std::cout << "copying " << databaseDisplayName(source) << " to " << databaseDisplayName(target)
                  << "\n";
        int64_t total = 0;
        // The callback runs for each table copied, printing its target row count as it goes; total
        // sums those counts for the summary.
        const auto copies = copyShopDatabase(from, into, [&](const TableCopy& copy) {
            total += copy.targetRows;
            std::cout << std::left << std::setw(24) << copy.table << std::right << std::setw(10)
                      << copy.targetRows << " rows\n";
        });
        // Read from the target after the copy; 0 when no version can be read.
        const int version = schemaVersionOf(into).value_or(0);
        // Both connections are closed before the home is switched, so no handle to either stays
        // open across the switch.
        from.close();
        into.close();

        // The home is switched only after the copy, the version read and both closes.
        useShopDatabase(home, target);
        // Resets the cached connection string so later reads in this process use the new target.
        Sls_ResetConnectionStringCache();
        std::cout << "shop at " << home << " now uses " << databaseDisplayName(target) << ": schema version "
                  << version << ", " << total << " rows in " << copies.size()
                  << " tables copied, each count checked\n"
                  << "the database it used before (" << databaseDisplayName(source)
                  << ") is kept as it was\n";
        // The switch is written to the configuration, but an environment setting still takes
        // precedence on each run.
        if (ShopHome::current().databaseFromEnvironment())
            std::cerr
                << "qelorder migrate: note: QEL_DATABASE is set and overrides the configuration for every "
                   "run\n";
    });
}

}  // namespace

void addMigrateCommand(CLI::App& app, CommandList& commands) {
    auto* migrate =
        app.add_subcommand("migrate", "copy the shop's database into an empty one and switch to it");
    struct MigrateOptions {
        std::string to;
        std::string passwordFile;
        double waitSeconds = 0;
    };
    auto options = std::make_shared<MigrateOptions>();  // lives as long as the function that runs the command
    migrate->add_option("--to", options->to, "connection string of the empty target without password (postgresql://…)")
        ->required();
    migrate->add_option("--password-file", options->passwordFile,
                        "file whose first line is the target's password (else PGPASSWORD, else a prompt)");
    addWaitOption(migrate, options->waitSeconds);
    // The fields are read only when the command runs, after parsing has filled them.
    commands.emplace_back(migrate, [options] { return runMigrate(options->to, options->passwordFile, options->waitSeconds); });
}

}  // namespace qel::cli
