// Helpers every subcommand of qelorder shares.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orders/step_report.h"

namespace qel::cli {

// Runs a command's body; a failure prints "qelorder <command>: " + its cause (one line: the
// innermost description of a wrapped failure) to stderr and gives exit code 1. The body may set
// a non-zero code itself.
int runReporting(const std::string& command, const std::function<void(int& code)>& body);

// Runs a command that moves orders: first takes the shop's run lease (waiting up to
// `waitSeconds`), so that two runs never work on the same orders; when another run holds it,
// prints "qelorder <command>: another run holds the shop since …" and gives exit code 75.
// Otherwise like runReporting; the lease ends with the command.
int runHoldingLease(const std::string& command, double waitSeconds,
                    const std::function<void(int& code)>& body);
// Adds "--wait S" (how long to wait for another run to end) to a command that takes the lease.
void addWaitOption(CLI::App* command, double& waitSeconds);

// The cause in a failure's description or a log entry's text: the innermost non-empty " DESC: "
// piece of a wrapped error text, or its first line.
std::string oneLineCause(const std::string& text);

// The errors a step reported (StepReport::loggedErrors), each as one plain line:
// "<source>: <cause>" (the cause the innermost description), one failure passed on through
// several layers once.
std::vector<std::string> errorLines(const std::vector<StepError>& errors);

// "<object>: <cause>" on one line, made safe for a terminal: the one shape of a cause on stderr
// (the object an order id, "host:port", a file).
std::string causeLine(const std::string& object, const std::string& cause);

// A CLI11 check for counts and durations; a bad value reads "--tail: must be a positive number".
CLI::Validator positiveNumber();
// The same for values where 0 is allowed ("--wait: must be zero or a positive number").
CLI::Validator nonNegativeNumber();

// "1 log entry" / "3 log entries".
std::string logEntriesText(size_t count);

}  // namespace qel::cli
