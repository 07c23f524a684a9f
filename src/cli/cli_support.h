// Helpers every subcommand of qelorder shares.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <string>

namespace qel::cli {

// Runs a command's body; a failure prints "qelorder <command>: " + its description to stderr and
// gives exit code 1. The body may set a non-zero code itself.
int runReporting(const std::string& command, const std::function<void(int& code)>& body);

// A CLI11 check for counts and durations; a bad value reads "--tail: must be a positive number".
CLI::Validator positiveNumber();

// The number of entries in the host log so far, to tell how many a command wrote.
size_t logEntryCount();

// "1 log entry" / "3 log entries".
std::string logEntriesText(size_t count);

}  // namespace qel::cli
