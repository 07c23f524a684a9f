/*
 * Registers the command-line options shared by passes that call other systems. --jobs is checked
 * to lie between 1 and kMostJobs. --wait is only checked to be non-negative, and nothing in this
 * file reads it.
 */
#include "cli/jobs_option.h"

#include <string>

#include "platform/process/parallel_jobs.h"

namespace qel::cli {

void addJobsOption(CLI::App* command, int& jobs) {
    command
        ->add_option("--jobs", jobs,
                     "calls to the gateway, backend or buyers at a time (default " + std::to_string(kDefaultJobs) +
                         ")")
        ->check(CLI::Range(1, kMostJobs));
}

void addIgnoredWaitOption(CLI::App* command, double& waitSeconds) {
    command->add_option("--wait", waitSeconds, "accepted and ignored: workers share the orders, none waits")
        ->check(CLI::NonNegativeNumber);
}

// Both options write into fields of the caller's struct, so that struct must outlive the parse
// that fills it.
void addClaimingPassOptions(CLI::App* command, ClaimingPassOptions& options) {
    addIgnoredWaitOption(command, options.waitSeconds);
    addJobsOption(command, options.jobs);
}

}  // namespace qel::cli
