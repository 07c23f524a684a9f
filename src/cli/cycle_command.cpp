// qelorder cycle: one processing cycle under the shop's run lease, or one every DURATION until
// SIGTERM or SIGINT (--every). Each cycle takes the lease on its own, so other commands can run
// between cycles. A signal lets the cycle finish the step it is in, then the command ends.
//
// Output: per cycle "cycle done: …" and a summary line of counts (--json: one JSON object per
// cycle on a line of its own instead); errors the cycle logged go to stderr, one line each.
// Exit code: 0, or 1 when the (last) cycle logged errors or failed; 75 when a single cycle finds
// the shop held by another run (with --every such a cycle is skipped and the next one tried).
#include <algorithm>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/confirmation_lines.h"
#include "cli/cycle_plan.h"
#include "cli/shop_counts.h"
#include "cli/simulator_check.h"
#include "cli/staged_exports.h"
#include "cli/time_values.h"
#include "confirmation/confirmation_report.h"
#include "host/korvex_log.h"
#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/host/log.h"
#include "lib/order_process_classes.h"
#include "lib/sales.h"
#include "lib/shop_home.h"
#include "orderprocess/cc_order_process.h"
#include "platform/process/clock.h"
#include "platform/process/stop_request.h"
#include "shopapi/cycle_record.h"

namespace qel::cli {

namespace {

struct CycleOptions {
    double waitSeconds = 0;
    std::string every;  // empty: one cycle
    bool dryRun = false;
};

// The local time with its zone, as a cycle of --every starts its line with it.
std::string timeStamp() {
    return systemTimeText("%Y-%m-%dT%H:%M:%S%z", TimeZoneOf::Machine);
}

// One cycle under the lease, its output and its exit code.
int runOneCycle(const CycleOptions& options, const GlobalOptions& global) {
    const bool json = global.json;
    // Each cycle reads the configured database afresh: a service follows a home switched to
    // another database (init --database, migrate) instead of working on the one left behind.
    ShopHome::current().reset();
    // The entries this cycle writes, counted as they are written, not read back from the log
    // (which other processes write too).
    const uint64_t before = logEntriesWritten();
    const uint64_t errorsBefore = errorEntriesReported();
    return runHoldingLease("cycle", options.waitSeconds, [&](int& result) {
        const Stopwatch stopwatch;
        auto cycle = Sls_GetComponent<CCOrderProcess>(kCCOrderProcessProgId);
        takeConfirmationReports();
        const CycleReport report = cycle->runCycle();
        // A failed import is among the errors below; what it kept aside is said here.
        if (reportConfirmations("cycle", takeConfirmationReports(), false, std::cerr)) result = 1;
        const ShopCounts moved{report.exported.moved, report.confirmed.moved, report.acknowledged.moved,
                               report.allocated.moved, report.billed.moved,   report.fulfilled.moved};
        const size_t written = logEntriesWritten() - before;
        // The cycle's errors as it reported them; an error it could not see (reported on another
        // thread) still counts.
        std::vector<std::string> errors = errorLines(report.loggedErrors);
        if (errors.empty() && errorEntriesReported() != errorsBefore)
            errors.push_back("qelorder: errors that the log could not take (see above)");
        // For the metrics of `serve`: when the last cycle ended, how long it ran, how it went.
        recordCycleEnd({systemSeconds(), stopwatch.seconds(), static_cast<int>(errors.size())});
        // One line per distinct error: definitions that share a folder fail alike.
        std::vector<std::pair<std::string, size_t>> distinct;
        for (const std::string& error : errors) {
            auto same = std::find_if(distinct.begin(), distinct.end(),
                                     [&](const auto& seen) { return seen.first == error; });
            if (same == distinct.end())
                distinct.emplace_back(error, 1);
            else
                ++same->second;
        }
        for (const auto& [error, times] : distinct) {
            std::cerr << "qelorder cycle: ERROR in " << error;
            if (times > 1) std::cerr << " (" << times << " times)";
            std::cerr << "\n";
        }
        if (!errors.empty()) {
            // An export that failed over FTP left its file staged: the backend has not got it yet.
            for (const StagedExport& staged : stagedExportFiles())
                std::cerr << "qelorder cycle: orders of BIS " << staged.bisid << " staged in '" << staged.path
                          << "', not delivered (the next cycle uploads them)\n";
            std::cerr << "qelorder cycle: " << errors.size() << " error" << (errors.size() == 1 ? "" : "s")
                      << " during this cycle; qelorder log shows the rest\n";
            result = 1;
        }
        if (json) {
            nlohmann::ordered_json counts = countsJson(moved);
            counts["errors"] = errors.size();
            counts["log_entries"] = written;
            if (stopRequested()) counts["stopped"] = signalName(stopSignal());
            std::cout << counts.dump() << std::endl;
            return;
        }
        // --quiet: a scheduled cycle that had nothing to do says nothing.
        if (global.quiet && errors.empty() && report.movedNothing()) return;
        if (!options.every.empty()) {
            // A service prints one line per cycle, with its time, for a journal or a log file.
            std::cout << timeStamp() << " cycle: " << countsText(moved) << ", " << errors.size()
                      << (errors.size() == 1 ? " error, " : " errors, ") << logEntriesText(written) << std::endl;
            return;
        }
        std::cout << "cycle done: " << logEntriesText(written) << " written (qelorder log shows them)\n"
                  << "cycle: " << countsText(moved) << ", " << errors.size()
                  << (errors.size() == 1 ? " error" : " errors") << std::endl;
    });
}

// The stop goes into the log as well, so that a cycle that ended early explains itself there.
void reportStop(bool duringCycle) {
    const std::string text = std::string("stopped on ") + signalName(stopSignal()) +
                             (duringCycle ? " after finishing the current step" : " between cycles");
    std::cerr << "qelorder cycle: " << text << "\n";
    runGuarded([&] { Sls_GetComponent<ILog>(kLogProgId)->WriteEntry("qelorder cycle", text, 2); },
               [](const ErrorState&) {});
}

int runCycles(const CycleOptions& options, const GlobalOptions& global) {
    // First, before any other thread exists: every thread the work starts then inherits the
    // blocked signals, and the watcher alone receives them.
    const StopOnSignals signals;
    resetStopRequest();
    // Once per run, after a cycle that ran: the outside systems a simulator stands in for (the
    // sample shop's, under --quiet, go unsaid).
    bool simulatorsNoted = false;
    const auto noteOnce = [&](int code) {
        if (simulatorsNoted || code == kExitLeaseHeld) return;
        simulatorsNoted = true;
        if (!global.quiet || !isSampleShop()) noteSimulators("cycle");
    };
    if (options.every.empty()) {
        const int code = runOneCycle(options, global);
        noteOnce(code);
        if (stopRequested()) reportStop(true);
        return code;
    }
    const std::chrono::seconds interval = *parseDuration(options.every);
    int lastCode = 0;
    for (;;) {
        const Stopwatch stopwatch;
        const int code = runOneCycle(options, global);
        noteOnce(code);
        if (stopRequested()) {
            if (code != kExitLeaseHeld) lastCode = code;
            reportStop(true);
            break;
        }
        if (code == kExitLeaseHeld) {
            std::cerr << "qelorder cycle: this cycle is skipped; the next one starts in " << options.every
                      << "\n";
        } else {
            lastCode = code;
        }
        const std::chrono::duration<double> elapsed(stopwatch.seconds());
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
            elapsed < interval ? interval - elapsed : std::chrono::duration<double>::zero());
        if (sleepUnlessStopped(pause)) {
            reportStop(false);
            break;
        }
    }
    return lastCode == 0 ? 0 : 1;
}

}  // namespace

void addCycleCommand(CLI::App& app, CommandList& commands) {
    auto* cycle = app.add_subcommand("cycle", "run one processing cycle, or one every DURATION (--every)");
    auto held = std::make_shared<CycleOptions>();  // lives as long as the function that runs the command
    CycleOptions& options = *held;
    addWaitOption(cycle, options.waitSeconds);
    cycle
        ->add_option("--every", options.every,
                     "run a cycle every DURATION (90, 30s, 5m, 1h) until SIGTERM or SIGINT; each cycle "
                     "finishes the step it is in first")
        ->check(durationCheck());
    cycle->add_flag("--dry-run", options.dryRun, "print what the cycle would do, changing nothing");
    commands.emplace_back(cycle, [held](const GlobalOptions& global) {
        return held->dryRun ? printCyclePlan(std::cout, global.json) : runCycles(*held, global);
    });
}

}  // namespace qel::cli
