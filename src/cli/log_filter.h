// Picking entries out of the host log (one JSON object per line) for `qelorder log` and
// `qelorder show`: by order, by severity and by time, the last N of those that match. The log
// is read with the files logrotate left beside it (qelorder.log.2.gz, qelorder.log.1, then
// qelorder.log), oldest first (host/log_files.h); an order's entries are read from the log's
// order index (host/log_order_index.h), so finding them costs the same whatever the log's size.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::cli {

struct LogFilter {
    std::string orderId;               // entries that name this order (field "order", source or text)
    int worstSeverity = 2;             // 0 errors only, 1 warnings and errors, 2 everything
    std::optional<std::time_t> since;  // entries written at or after this instant
    size_t tail = 0;                   // the last N that match; 0 all
};

// "error", "warning", "info" -> 0, 1, 2.
std::optional<int> severityFromName(std::string_view name);

// True when `text` holds `orderId` as a word of its own ("W100" is not in "W1001").
bool namesOrder(std::string_view text, std::string_view orderId);

// Whether one raw line of the log passes the filter.
bool lineMatches(const LogFilter& filter, const std::string& line);

// The raw lines of the log that match, oldest first. Reads the log once, keeping at most
// `tail` lines when tail is set.
std::vector<std::string> matchingLogLines(const LogFilter& filter);

// Prints lines of the log: as they are (json), one readable line per event, or (verbose) each
// entry whole with its payload (see log_view.h).
void printLogLines(const std::vector<std::string>& lines, bool json, std::ostream& out, bool verbose = false);

// Prints the lines that match as they are appended to the log, also across a rotation, until
// `stop` returns true (checked a few times a second).
void followLog(const LogFilter& filter, bool json, bool verbose, std::ostream& out,
               const std::function<bool()>& stop);

}  // namespace qel::cli
