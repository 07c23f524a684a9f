// qelorder-sim: the simulators of the backend ERP, the card payment gateway and a buying
// organisation, as one program beside qelorder; see sim/cli/sim_commands.h.
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/register_all.h"
#include "host/home.h"
#include "host/shop_check.h"
#include "lib/guard.h"
#include "platform/failure.h"
#include "platform/terminal_text.h"
#include "sim/backend/register.h"
#include "sim/gateway/register.h"
#include "sim/cli/sim_commands.h"

namespace qel::sim::cli {
namespace {

// Exit code for usage errors: bad arguments, a bad --fault mode or no command given.
constexpr int kExitUsage = 2;
// Set by the signal handler and cleared at the start of every wait; it is atomic so the handler's
// write is seen by the polling loop.
std::atomic<bool> stopped{false};

void onStopSignal(int) {
    stopped = true;
}

// The innermost " DESC: " piece of a wrapped failure text, or its first line.
std::string causeOf(const std::string& description) {
    // For example, "a DESC: b DESC: disk full\nmore" gives "disk full". With no " DESC: ", or
    // nothing after the last one, the whole first line is kept; 7 is the length of " DESC: ".
    std::string cause = description.substr(0, description.find('\n'));
    const size_t last = cause.rfind(" DESC: ");
    if (last != std::string::npos && last + 7 < cause.size()) cause = cause.substr(last + 7);
    return cause;
}

}  // namespace

// The code starts at 0 and the body may change it; a failure caught by runGuarded prints its
// cause, made terminal-safe, and forces the code to 1.
int runSimReporting(const std::string& command, const std::function<void(int& code)>& body) {
    int code = 0;
    runGuarded([&] { body(code); },
               [&](const ErrorState& failure) {
                   std::cerr << "qelorder-sim " << command << ": " << terminalSafe(causeOf(failure.Description))
                             << "\n";
                   code = 1;
               });
    return code;
}

void waitForStopSignal(const std::function<bool()>& done) {
    // Cleared first so a signal from an earlier wait cannot end this one at once; the previous
    // handlers are put back afterwards.
    stopped = false;
    auto previousInt = std::signal(SIGINT, onStopSignal);
    auto previousTerm = std::signal(SIGTERM, onStopSignal);
    while (!stopped && !done()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
}

bool stopSignalled() {
    return stopped;
}

int runQelorderSim(const std::vector<std::string>& arguments) {
    CLI::App app{"qelorder-sim - the backend ERP, card gateway and buyer that the sample shop and the tests "
                 "talk to (not part of the product)",
                 "qelorder-sim"};
    // Fallthrough lets the global --home and -v options also be given after the subcommand.
    app.fallthrough();
    std::string home;
    bool verbose = false;
    app.add_option("--home", home, "home folder of the shop (default: $QEL_HOME or ./qel-home)");
    app.add_flag("-v,--verbose", verbose, "copy every log entry to stderr");
    SimOptionStore store;
    SimCommandList commands;
    addBackendCommand(app, commands, store);
    addGatewayCommand(app, commands, store);
    addBuyerCommand(app, commands, store);

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "qelorder-sim: " << error.what() << " (qelorder-sim --help lists the commands)\n";
        return kExitUsage;
    }

    // The home folder and log echo are set before components register and before any command runs.
    if (!home.empty()) setHomeFolder(home);
    setLogEcho(verbose);
    registerAllComponents();
    registerSimulatedBackendComponents();
    registerGatewaySimulator();
    // Only the first parsed subcommand runs. If it needs the shop, the shop is checked first, and
    // a failed check gives exit code 1 with its cause.
    for (const SimCommand& entry : commands) {
        if (!entry.command->parsed()) continue;
        if (entry.needsShop) {
            ShopAccess access;
            access.home = homeFolder();
            if (const ShopCheck check = checkShop(access); !check.ok) {
                std::cerr << "qelorder-sim " << entry.command->get_name() << ": " << check.cause << "\n";
                return 1;
            }
        }
        return entry.run();
    }
    // With no subcommand, the help text is printed and the exit code is 2.
    std::cerr << app.help();
    std::cerr << "qelorder-sim: a command is required (qelorder-sim --help lists them)\n";
    return kExitUsage;
}

}  // namespace qel::sim::cli

int main(int argc, char** argv) {
    qel::restrictNewFileModes();
    // argv[0] is dropped; the remaining arguments reach runQelorderSim in their given order.
    return qel::sim::cli::runQelorderSim(std::vector<std::string>(argv + 1, argv + argc));
}
