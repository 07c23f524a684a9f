// Picking entries out of the host log (one JSON object per line) for `qelorder log` and
// `qelorder show`: by order, by severity and by time, the last N of those that match.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::cli {

struct LogFilter {
    std::string orderId;               // entries whose source or text names this order
    int worstSeverity = 2;             // 0 errors only, 1 warnings and errors, 2 everything
    std::optional<std::time_t> since;  // entries written at or after this instant
    size_t tail = 0;                   // the last N that match; 0 all
};

// "error", "warning", "info" -> 0, 1, 2.
std::optional<int> severityFromName(std::string_view name);

// True when `text` holds `orderId` as a word of its own ("W100" is not in "W1001").
bool namesOrder(std::string_view text, std::string_view orderId);

// The raw lines of the log that match, oldest first. Reads the log once, keeping at most
// `tail` lines when tail is set.
std::vector<std::string> matchingLogLines(const LogFilter& filter);

// Prints lines of the log: as they are (json), or readably with the time and its zone.
void printLogLines(const std::vector<std::string>& lines, bool json, std::ostream& out);

}  // namespace qel::cli
