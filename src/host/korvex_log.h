// Korvex.Log on this platform: appends one JSON object per line, {"time", "zone", "severity",
// "source", "text"} ("time" the shop's local time, "zone" its offset from UTC, "+0100"), plus
// "order" while the thread works on one order (lib/log_order.h), to
// <home>/log/qelorder.log, and copies a readable line to stderr while logEcho() is on.
//
// Rules:
// - Every entry is written with one write() on a descriptor opened with O_APPEND, so that
//   processes and threads logging at once never mix their lines.
// - The log does not log its own failures (that would recurse): they are raised to the caller.
// - Every entry passes through scrubSecrets() first: passwords and card numbers never reach the
//   file or the stderr copy, whatever the caller passed.
// - Every entry is filed by order as it is written (host/log_order_index.h).
#pragma once

#include <cstdint>
#include <string>

#include "lib/host/log.h"

namespace qel {

class KorvexLog : public ILog {
public:
    Variant WriteEntry(const std::string& source, const std::string& text, int16_t severity) override;
};

// The entries this process has appended to the log so far (any thread): a command takes the
// number before its work and says how many its work wrote, without reading the log back.
uint64_t logEntriesWritten();

// The path of the log file of the current home.
std::string logFilePath();

// One entry as a person reads it: time (with its zone when given), severity, source, and the text with each CR LF piece
// on a line of its own (ends with a line feed). The -v copy and `qelorder log` use it.
std::string readableLogEntry(const std::string& time, int16_t severity, const std::string& source,
                             const std::string& text);

}  // namespace qel
