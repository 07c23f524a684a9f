// The log as a person reads it. The file keeps each entry's text as the system wrote it (the
// error text with its CR LF pieces, "ERROR 0x0 … Not an actual error." for notices, failures
// passed on through several layers each as an entry of their own); the readable view gives one
// line per event:
//
//   2026-12-13 06:12:00 +0100 ERROR W3002 CCPayment.Run: <the cause>
//
// time in the reader's zone, severity, the order when the entry names one, the source and the
// cause (the innermost description of a wrapped failure, the information of a notice). Entries
// that only pass on the failure just shown (same cause, same order, a few seconds apart) are
// folded into it. Long causes are cut; the verbose view shows each entry whole.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qel::cli {

// When the entry was written: its local time read with its zone (entries written before the
// zone was recorded are read in this machine's zone).
std::optional<std::time_t> entryInstant(const nlohmann::json& entry);

// An instant in this machine's zone: "2026-12-13 06:12:00 +0100".
std::string readerTime(std::time_t instant);

// The message of one entry on one line: "<source>: <cause>" without the error-text frame.
std::string entryMessage(const nlohmann::json& entry);

// The cause alone: the innermost description of a failure, the information of a notice, or the
// text of a plain entry, on one line.
std::string entryCause(const nlohmann::json& entry);

// The readable lines of these raw log lines, passed-on repeats folded.
std::vector<std::string> readableEvents(const std::vector<std::string>& lines);

// One entry for --json: {"time" (ISO 8601 with its zone), "severity", "severity_name", "order"
// (null when none), "source", "text" (as written)}.
nlohmann::ordered_json entryJson(const nlohmann::json& entry);

// One entry whole, its payload included, time in the reader's zone (ends with a line feed).
std::string verboseEntry(const nlohmann::json& entry);

}  // namespace qel::cli
