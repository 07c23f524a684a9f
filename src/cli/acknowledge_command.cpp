// qelorder acknowledge: the acknowledgement lists of confirmed requisition orders, posted to their
// buying organisations.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/jobs_option.h"
#include "platform/process/parallel_jobs.h"
#include "requisition/purvex.h"

namespace qel::cli {
namespace {

// Several acknowledge runs may go at once (other processes or hosts): each claims the orders of
// the lists it posts, so no shop-wide lease is taken.
int runAcknowledge(int jobs) {
    return runReporting("acknowledge", [&](int& code) {
        const StepReport report = Purvex().acknowledge(jobs);
        const int64_t count = report.moved;
        std::cout << count << " order" << (count == 1 ? "" : "s") << " acknowledged (status 3)\n";
        for (const std::string& error : report.errors) std::cerr << "qelorder acknowledge: " << error << "\n";
        if (!report.ok()) code = 1;
    });
}

}  // namespace

void addAcknowledgeCommand(CLI::App& app, CommandList& commands) {
    auto held = std::make_shared<ClaimingPassOptions>();  // lives as long as the function that runs the command
    auto* acknowledge = app.add_subcommand("acknowledge", "acknowledge confirmed requisition orders");
    addClaimingPassOptions(acknowledge, *held);
    commands.emplace_back(acknowledge, [held] { return runAcknowledge(held->jobs); });
}

}  // namespace qel::cli
