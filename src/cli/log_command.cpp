// qelorder log: the log, one readable line per event with the time in the reader's zone (-v:
// each entry whole, with its payload); or the raw JSON lines (--json). Rotated files are read too.
// Filters: --order ID, --severity error|warning|info (that severity and worse), --since TIME;
// --tail N keeps the last N entries that match; -f prints what matches as it is written, until
// SIGINT or SIGTERM.
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/log_filter.h"
#include "cli/time_values.h"
#include "platform/process/stop_request.h"
#include "platform/process/clock.h"

namespace qel::cli {

namespace {

struct LogOptions {
    size_t tail = 0;
    std::string order;
    std::string severity;
    std::string since;
    bool follow = false;
};

// What `log -f` shows before it follows, when --tail does not say.
constexpr size_t kFollowTail = 10;

int runLog(const LogOptions& options, const GlobalOptions& global) {
    return runReporting("log", [&](int&) {
        LogFilter filter;
        filter.tail = options.tail;
        filter.orderId = options.order;
        if (!options.severity.empty()) filter.worstSeverity = *severityFromName(options.severity);
        if (!options.since.empty()) filter.since = parseTimePoint(options.since, systemSeconds());
        const bool json = global.json, verbose = global.verbose;
        if (!options.follow) {
            printLogLines(matchingLogLines(filter), json, std::cout, verbose);
            return;
        }
        const StopOnSignals signals;
        resetStopRequest();
        if (filter.tail == 0) filter.tail = kFollowTail;
        printLogLines(matchingLogLines(filter), json, std::cout, verbose);
        followLog(filter, json, verbose, std::cout, [] { return stopRequested(); });
    });
}

}  // namespace

void addLogCommand(CLI::App& app, CommandList& commands) {
    auto* log = app.add_subcommand("log", "show the log, one line per event (--json: one object per entry)");
    auto held = std::make_shared<LogOptions>();  // lives as long as the function that runs the command
    LogOptions& options = *held;
    log->add_option("--tail", options.tail, "only the last N entries (of those that match)")
        ->check(positiveNumber());
    log->add_option("--order", options.order, "only entries that name this order");
    log->add_option("--severity", options.severity, "error, warning or info: that severity and worse")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                return severityFromName(value) ? "" : "must be error, warning or info";
            },
            "SEVERITY"));
    log->add_option("--since", options.since,
                    "entries from TIME on: 2026-12-12, '2026-12-12 20:30', or back from now: 2h, 3d")
        ->check(timePointCheck());
    log->add_flag("-f,--follow", options.follow, "keep printing entries as they are written (Ctrl-C ends)");
    commands.emplace_back(log, [held](const GlobalOptions& global) { return runLog(*held, global); }, kWithoutShop);
}

}  // namespace qel::cli
