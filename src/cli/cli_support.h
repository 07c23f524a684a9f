// Helpers every subcommand of qelorder shares.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qel::cli {

// Runs a command's body; a failure prints "qelorder <command>: " + its description to stderr and
// gives exit code 1. The body may set a non-zero code itself.
int runReporting(const std::string& command, const std::function<void(int& code)>& body);

// The number of entries in the host log so far, to tell how many a command wrote.
size_t logEntryCount();

// "1 log entry" / "3 log entries".
std::string logEntriesText(size_t count);

}  // namespace qel::cli
