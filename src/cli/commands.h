// The subcommands of qelorder. Each command file adds its subcommand (with its options) to the
// app and appends the function that runs it; main parses the command line, applies the global
// options (--home, -v), registers every component and runs the function of the subcommand that
// was given. A function returns the process exit code and prints its own errors.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <utility>
#include <vector>

#include "cli/command_line.h"

namespace qel::cli {

// A subcommand and the function that runs it. Whether it works on the shop is declared here,
// when it is registered: runParsedCommand checks that the home is a working shop before every
// command that does (host/shop_check.h); those that create it, check it, read only the log or
// talk to other systems alone say kWithoutShop.
inline constexpr bool kWithoutShop = false;
// The function gets the global options of the run (--json, -v, --quiet); a command that needs
// none of them may give a function without a parameter.
struct CommandEntry {
    using Run = std::function<int(const GlobalOptions&)>;
    CommandEntry(CLI::App* app, Run function, bool shop = true)
        : command(app), run(std::move(function)), needsShop(shop) {}
    CommandEntry(CLI::App* app, std::function<int()> function, bool shop = true)
        : command(app), run([function = std::move(function)](const GlobalOptions&) { return function(); }),
          needsShop(shop) {}
    CLI::App* command;
    Run run;
    bool needsShop;
};
using CommandList = std::vector<CommandEntry>;

// Runs the function of the subcommand that was parsed with the global options; -1 when none was.
int runParsedCommand(const CommandList& commands, const GlobalOptions& global);

// Adds every subcommand below, in the order `qelorder --help` lists them.
void addAllCommands(CLI::App& app, CommandList& commands);

void addInitCommand(CLI::App& app, CommandList& commands);        // init [--sample] [--database URL]
void addCycleCommand(CLI::App& app, CommandList& commands);       // cycle
void addStatusCommand(CLI::App& app, CommandList& commands);      // status
void addLogCommand(CLI::App& app, CommandList& commands);         // log
void addShowCommand(CLI::App& app, CommandList& commands);        // show ORDERID
void addFtpCommand(CLI::App& app, CommandList& commands);         // ftp put|get|delete|exists|check|check-dir
void addExportCommand(CLI::App& app, CommandList& commands);      // export --bisid N
void addConfirmCommand(CLI::App& app, CommandList& commands);     // confirm --bisid N
void addBisCommand(CLI::App& app, CommandList& commands);         // bis list|show|add|set|remove
void addPaymentCommands(
    CLI::App& app, CommandList& commands);  // pay, authorize, refund, init-authorize, payments
void addBackendCommands(CLI::App& app, CommandList& commands);    // allocate, backend-status
void addDoctorCommand(CLI::App& app, CommandList& commands);      // doctor [--network]
void addMigrateCommand(CLI::App& app, CommandList& commands);     // migrate --to URL
void addServeCommand(CLI::App& app, CommandList& commands);         // serve
void addRequisitionCommand(CLI::App& app, CommandList& commands);   // requisition FILE
void addOrderRequestCommand(CLI::App& app, CommandList& commands);  // order-request --basket ORDERID
void addAcknowledgeCommand(CLI::App& app, CommandList& commands);   // acknowledge
void addTokenCommand(CLI::App& app, CommandList& commands);  // token add|list|remove|allow|disallow

}  // namespace qel::cli
