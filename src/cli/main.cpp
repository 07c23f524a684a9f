// qelorder: the command line of the order-processing component.
//
//   qelorder [--home DIR] [-v] init [--sample] [--database CONN]
//   qelorder cycle | status | log [--tail N] | export | confirm | backend-sim | ftp ...
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/register_all.h"
#include "cli/commands.h"
#include "host/home.h"

int main(int argc, char** argv) {
    CLI::App app{"qelorder - back-office order processing of the Ondrel web shop"};
    app.require_subcommand(1);
    std::string home;
    bool verbose = false;
    app.add_option("--home", home, "home folder of the shop (default: $QEL_HOME or ./qel-home)");
    app.add_flag("-v,--verbose", verbose, "copy every log entry to stderr");

    qel::cli::CommandList commands;
    qel::cli::addShopCommands(app, commands);
    qel::cli::addFtpCommand(app, commands);
    qel::cli::addExportCommand(app, commands);
    qel::cli::addConfirmCommand(app, commands);
    qel::cli::addBackendSimCommand(app, commands);
    qel::cli::addPaymentCommands(app, commands);

    CLI11_PARSE(app, argc, argv);

    if (!home.empty()) qel::setHomeFolder(home);
    qel::setLogEcho(verbose);
    qel::registerAllComponents();
    const int code = qel::cli::runParsedCommand(commands);
    if (code >= 0) return code;
    std::cerr << app.help();
    return 2;
}
