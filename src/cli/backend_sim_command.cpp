// qelorder backend-sim: the simulated backend EDI process on every export-file definition of
// the shop (except those whose backend creates the sales orders itself, message type "2").
//
//   qelorder backend-sim [--once | --every DURATION] [--stop | --resume]
//
// --once (the default) runs each definition once; --every repeats until interrupted (Ctrl-C).
// --stop places "command.end" for every definition with the handshake, --resume removes it.
// Sales order numbers count on across runs (the counter lives in <home>/backend-sim).
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/time_values.h"
#include "host/home.h"
#include "lib/export_file_definition.h"
#include "lib/guard.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "sim/backend/edi_process_simulator.h"
#include "sim/backend/erp_export_orders.h"

namespace qel::cli {

namespace {

// Set by the signal handler and polled by the repeat loop. Being atomic, the handler's write is
// seen by the loop.
std::atomic<bool> interrupted{false};

// Only sets the flag. The loop finishes its current pass and then stops.
void onInterrupt(int) {
    interrupted = true;
}

// Filled by the parser and read once by runBackendSim.
struct BackendSimOptions {
    bool once = false;
    std::string every;  // a duration as cycle --every takes it; empty: once
    bool stop = false;
    bool resume = false;
};

// The simulator's own state under the home: the sales order counter, and one folder per BIS for
// each simulator.
std::string simFolder() {
    return homeFolder() + "/backend-sim";
}

// Reads every export-file definition and turns each one into an exchange. Any database failure
// propagates to the runGuarded caller in runPass.
std::vector<sim::BackendExchange> loadExchanges() {
    std::vector<sim::BackendExchange> exchanges;
    Recordset definitions = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId)->GetAllInstances();
    for (; !definitions.eof(); definitions.moveNext()) {
        const ExportFileDefinition definition = readExportFileDefinition(definitions);
        // Message type "2" is skipped: the backend creates its sales orders itself, so there is no
        // export file to simulate.
        if (definition.exportMessageType == "2") continue;
        exchanges.push_back(sim::BackendExchange::fromDefinition(definition));
    }
    return exchanges;
}

// Stopped and ShopsTurn each print one line and return. Done with no taken file means the export
// file was absent. Otherwise it reports the file taken, its archive name and each web order
// confirmed.
void printReport(const sim::BackendExchange& exchange, const sim::BackendRunReport& report) {
    const std::string bis = "BIS " + exchange.bisid + ": ";
    switch (report.outcome) {
        case sim::BackendRunReport::Outcome::Stopped:
            std::cout << bis << "stopped (command.end is present)\n";
            return;
        case sim::BackendRunReport::Outcome::ShopsTurn:
            std::cout << bis << "waiting: command.fil is present, the shop has not finished its exchange\n";
            return;
        case sim::BackendRunReport::Outcome::Done:
            break;
    }
    if (report.takenFile.empty()) {
        std::cout << bis << "no export file at " << exchange.exportFile << "\n";
        return;
    }
    std::cout << bis << "took " << report.takenFile << " (archived as " << report.archivedAs << ")\n";
    for (const sim::Confirmation& confirmation : report.confirmed) {
        std::cout << "  web order " << confirmation.webOrderId << " -> sales order "
                  << confirmation.salesOrderNr << "\n";
    }
    // The confirmation file is named only when something was confirmed into it.
    if (!report.confirmed.empty()) std::cout << "  confirmations in " << exchange.confirmationFile << "\n";
}

// One pass over every definition; returns false when one of them failed.
bool runPass(const BackendSimOptions& options, sim::SalesOrderNumbers& numbers) {
    // Goes false when any exchange fails. The loop still goes on to the remaining exchanges.
    bool allDone = true;
    std::vector<sim::BackendExchange> exchanges;
    // If the definitions cannot be read, the pass fails before any BIS is touched.
    bool loaded = runGuarded([&] { exchanges = loadExchanges(); },
                             [](const ErrorState& failure) {
                                 std::cerr
                                     << "qelorder backend-sim: cannot read the export-file definitions: "
                                     << failure.Description << "\n";
                             });
    if (!loaded) return false;
    for (const sim::BackendExchange& exchange : exchanges) {
        // Each exchange is guarded on its own, so a failure is reported under its BIS id and the
        // next exchange still runs.
        runGuarded(
            [&] {
                // Each simulator keeps its state in its own folder, for example
                // <home>/backend-sim/bis3 for BIS 3. The shared numbers object keeps sales order
                // numbers rising across BIS ids.
                sim::EdiProcessSimulator simulator(exchange, numbers, simFolder() + "/bis" + exchange.bisid,
                                                   [] { return now(); });
                // --stop and --resume work through command.end, which needs the semaphore
                // handshake. Without it, nothing is placed or removed.
                if ((options.stop || options.resume) && !exchange.useSemaphore) {
                    std::cout << "BIS " << exchange.bisid << ": the semaphore handshake is off, nothing to "
                              << (options.stop ? "stop" : "resume") << "\n";
                } else if (options.stop) {
                    simulator.stop();
                    std::cout << "BIS " << exchange.bisid << ": command.end placed, exchange stopped\n";
                } else if (options.resume) {
                    simulator.resume();
                    std::cout << "BIS " << exchange.bisid << ": command.end removed\n";
                } else {
                    const sim::BackendRunReport report = simulator.runOnce();
                    printReport(exchange, report);
                    // The confirmed export is recorded in ErpState, so `backend-sim erp` can list
                    // its sales order lines.
                    sim::ErpState erp;
                    sim::recordConfirmedExport(erp, exchange, report);
                }
            },
            [&](const ErrorState& failure) {
                std::cerr << "qelorder backend-sim: BIS " << exchange.bisid << ": " << failure.Description
                          << "\n";
                allDone = false;
            });
    }
    return allDone;
}

int runBackendSim(const BackendSimOptions& options) {
    // One counter, backed by a file, serves every pass and every exchange, so numbers continue
    // across passes and across runs.
    sim::SalesOrderNumbers numbers(simFolder() + "/next-sales-order-number");
    // --stop and --resume always make a single pass, even with --every; without --every a single
    // pass is the default. The exit code is 1 if any exchange failed.
    if (options.every.empty() || options.stop || options.resume) return runPass(options, numbers) ? 0 : 1;

    interrupted = false;
    // Handlers are installed only for the repeating mode and put back afterwards, so other
    // commands keep the previous behaviour.
    auto previousInt = std::signal(SIGINT, onInterrupt);
    auto previousTerm = std::signal(SIGTERM, onInterrupt);
    bool allDone = true;
    // The dereference relies on durationCheck having accepted the text when the command line was
    // parsed.
    const std::chrono::seconds pause = *parseDuration(options.every);
    while (!interrupted) {
        // runPass comes first, so it is never skipped by short-circuiting. Once any pass fails,
        // the exit code stays 1.
        allDone = runPass(options, numbers) && allDone;
        std::cout.flush();
        const auto until = std::chrono::steady_clock::now() + pause;
        // Sleeping in 100 ms slices lets Ctrl-C end the wait within about 100 ms instead of after
        // the whole pause.
        while (!interrupted && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    return allDone ? 0 : 1;
}

}  // namespace

// options is static, so it outlives this function for the run lambda.
void addBackendSimCommand(CLI::App& app, CommandList& commands) {
    static BackendSimOptions options;
    auto* command =
        app.add_subcommand("backend-sim", "simulate the backend's EDI process on the export files");
    auto* once = command->add_flag("--once", options.once, "run once over every definition (the default)");
    auto* every =
        command
            ->add_option("--every", options.every,
                         "repeat every DURATION (90, 30s, 5m, 1h) until interrupted, as cycle --every")
            ->check(durationCheck());
    // --once only names the default. It cannot be combined with --every.
    once->excludes(every);
    auto* stop =
        command->add_flag("--stop", options.stop, "place command.end: the backend stops the exchange");
    auto* resume = command->add_flag("--resume", options.resume, "remove command.end again");
    stop->excludes(resume);
    // Added after the parent command; backend-sim erp puts itself in front of this entry.
    commands.emplace_back(command, [] { return runBackendSim(options); });
}

}  // namespace qel::cli
