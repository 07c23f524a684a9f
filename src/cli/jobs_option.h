// --jobs N of the commands whose passes call other systems (pay, allocate, backend-status,
// acknowledge): how many calls may wait at a time; and their --wait, kept for older scripts.
#pragma once

#include <CLI/CLI.hpp>

#include "platform/process/parallel_jobs.h"

namespace qel::cli {

void addJobsOption(CLI::App* command, int& jobs);
// --wait SECONDS of the commands that used to wait for the shop's run lease: accepted so that
// older scripts keep working, and ignored, as their passes now claim orders and never wait.
void addIgnoredWaitOption(CLI::App* command, double& waitSeconds);

// The options of a pass whose workers claim their orders (allocate, backend-status, acknowledge):
// --jobs N and the ignored --wait.
struct ClaimingPassOptions {
    double waitSeconds = 0;  // accepted for older scripts: passes claim orders, never wait
    int jobs = kDefaultJobs;
};
void addClaimingPassOptions(CLI::App* command, ClaimingPassOptions& options);

}  // namespace qel::cli
