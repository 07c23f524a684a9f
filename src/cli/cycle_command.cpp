// qelorder cycle: one processing cycle under the shop's run lease.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/cycle_plan.h"
#include "lib/guard.h"
#include "lib/order_process_classes.h"
#include "lib/sales.h"

namespace qel::cli {

namespace {

int runCycle(double waitSeconds) {
    const size_t before = logEntryCount();
    const int code = runHoldingLease("cycle", waitSeconds, [&](int& result) {
        auto cycle = Sls_GetComponent<CCOrderProcessOperations>(kCCOrderProcessProgId);
        cycle->Run();
        std::cout << "cycle done: " << logEntriesText(logEntryCount() - before)
                  << " written (qelorder log shows them)\n";
        // The cycle reports its failures only to the log; a scheduler sees them here.
        const std::vector<std::string> errors = errorLinesSince(before);
        for (const std::string& error : errors) std::cerr << "qelorder cycle: ERROR in " << error << "\n";
        if (!errors.empty()) {
            std::cerr << "qelorder cycle: " << errors.size() << " error" << (errors.size() == 1 ? "" : "s")
                      << " during this cycle; qelorder log shows the rest\n";
            result = 1;
        }
    });
    return code;
}

}  // namespace

void addCycleCommand(CLI::App& app, CommandList& commands) {
    auto* cycle = app.add_subcommand("cycle", "run one processing cycle");
    static double cycleWait = 0;
    addWaitOption(cycle, cycleWait);
    static bool dryRun = false;
    cycle->add_flag("--dry-run", dryRun, "print what the cycle would do, changing nothing");
    commands.emplace_back(cycle, [] { return dryRun ? printCyclePlan(std::cout) : runCycle(cycleWait); });
}

}  // namespace qel::cli
