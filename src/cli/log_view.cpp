/*
 * Turns raw log entries into the form a person reads: a time in the reader's zone, a severity
 * word, the order and a one-line message. entryInstant turns each entry's stored local time and
 * zone into an instant, and the readable, verbose and JSON views all go through it. entryCause
 * strips the error-text frame from the text. readableEvents builds one Event per entry and folds
 * an error that only repeats the previous error's cause into a count on that earlier line. It then
 * cuts each line and makes it safe for the terminal.
 */
#include "cli/log_view.h"

#include <cctype>
#include <cstdlib>

#include "cli/cli_support.h"
#include "cli/json_output.h"
#include "cli/time_values.h"
#include "host/korvex_log.h"
#include "platform/process/clock.h"
#include "platform/terminal_text.h"
#include "platform/variant.h"

namespace qel::cli {
namespace {

// Entries passing on the failure of the one before come within this many seconds of it.
constexpr std::time_t kPassedOnWithin = 10;
// A cause longer than this is cut on the readable line; the verbose view shows it whole.
constexpr size_t kLongestCause = 300;

// "+0130" -> 5400 seconds; nullopt for anything else.
std::optional<long> offsetSeconds(const std::string& zone) {
    // Exactly a sign and four digits is accepted; anything else, including an empty zone, gives
    // nullopt.
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    for (size_t k = 1; k < 5; ++k)
        if (!std::isdigit(static_cast<unsigned char>(zone[k]))) return std::nullopt;
    // Hours come from the first two digits and minutes from the last two: "-0230" gives -(7200 +
    // 1800) = -9000.
    const long seconds = std::stol(zone.substr(1, 2)) * 3600 + std::stol(zone.substr(3, 2)) * 60;
    return zone[0] == '-' ? -seconds : seconds;
}

// The lines of a text joined on one line, each trimmed, empty ones left out.
std::string onOneLine(const std::string& text) {
    std::string joined;
    size_t start = 0;
    // The <= runs the loop once more on the empty rest after a final line feed. Empty text runs
    // once and yields nothing, and the empty piece between CR and LF is skipped.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const size_t first = text.find_first_not_of(" \t", start);
        if (first != std::string::npos && first < end) {
            // first < end ensures end is at least 1 and a non-blank character lies before end, so
            // end - 1 is valid and last falls inside this line.
            const size_t last = text.find_last_not_of(" \t", end - 1);
            // Pieces are joined with " / ", so "a \r\n  b" becomes "a / b".
            joined += (joined.empty() ? "" : " / ") + text.substr(first, last + 1 - first);
        }
        start = end + 1;
    }
    return joined;
}

std::string cut(const std::string& text) {
    if (text.size() <= kLongestCause) return text;
    size_t end = kLongestCause;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;  // whole UTF-8 characters
    return text.substr(0, end) + " … (log -v shows the whole entry)";
}

const char* severityWord(int severity) {
    switch (severity) {
        case 0:
            return "ERROR";
        case 1:
            return "WARNING";
        default:
            return "INFO";
    }
}

// One readable line in the making. head is built only once the entry is kept, and passedOn counts
// the later entries folded into it.
struct Event {
    std::string head;  // time, severity, order
    std::string message;
    std::string order;
    int severity = 2;
    std::optional<std::time_t> instant;
    size_t passedOn = 0;
};

// The text up to the first CR or LF, or all of it when there is none.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

std::optional<std::time_t> entryInstant(const nlohmann::json& entry) {
    const std::optional<DateTime> local = DateTime::parse(entry.value("time", ""));
    if (!local) return std::nullopt;
    std::tm parts = tmOf(*local);
    // With a recorded zone, the parts are read as UTC and the offset is subtracted, so 06:12 at
    // +0100 becomes 05:12 UTC; without one, mktime reads them in this machine's zone.
    if (const auto offset = offsetSeconds(entry.value("zone", ""))) return timegm(&parts) - *offset;
    return std::mktime(&parts);
}

std::string readerTime(std::time_t instant) {
    const DateTime local = localDateTime(instant);
    return local.iso() + " " + utcOffsetAt(local);
}

std::string entryMessage(const nlohmann::json& entry) {
    const std::string source = firstLine(entry.value("source", ""));
    const std::string cause = entryCause(entry);
    return cause.empty() ? source : source + ": " + cause;
}

std::string entryCause(const nlohmann::json& entry) {
    const std::string text = entry.value("text", "");
    // Only text holding both "ERROR 0x" and " DESC: " is treated as framed error text; anything
    // else is plain and is only joined onto one line.
    const bool framed =
        text.find("ERROR 0x") != std::string::npos && text.find(" DESC: ") != std::string::npos;
    if (!framed) return onOneLine(text);
    // A notice (or an error logged without a failure): its words are the information.
    static const std::string kNotice = " DESC: Not an actual error.";
    if (const size_t notice = text.find(kNotice); notice != std::string::npos) {
        // INFO is searched for after the notice marker. A notice without one has an empty cause,
        // so its message becomes the source alone.
        const size_t info = text.find(" INFO: ", notice);
        if (info == std::string::npos) return "";
        // 7 is the length of " INFO: ".
        std::string words = text.substr(info + 7);
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
        if (!words.empty() && words.back() == '.') words.pop_back();  // the frame's own period
        return onOneLine(words);
    }
    std::string message = oneLineCause(text);
    // The information of a failure logged once (not nested) tells which order, file or row.
    const size_t firstError = text.find("ERROR 0x");
    // A second "ERROR 0x" marks a nested failure, whose INFO is not added. With only one, the
    // first line after INFO is appended in parentheses unless the message already contains it.
    if (text.find("ERROR 0x", firstError + 1) == std::string::npos) {
        if (const size_t info = text.find(" INFO: "); info != std::string::npos) {
            std::string words = firstLine(text.substr(info + 7));
            if (!words.empty() && words.back() == '.') words.pop_back();
            if (!words.empty() && message.find(words) == std::string::npos) message += " (" + words + ")";
        }
    }
    return message;
}

std::vector<std::string> readableEvents(const std::vector<std::string>& lines) {
    std::vector<Event> events;
    for (const std::string& line : lines) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object()) continue;
        Event event;
        event.severity = entry.value("severity", 2);
        event.instant = entryInstant(entry);
        event.order = entry.value("order", "");
        event.message = entryMessage(entry);
        if (!events.empty()) {
            Event& last = events.back();
            // Folding needs two errors naming the same order; two entries that both name no order
            // count as the same place.
            const bool samePlace = last.order == event.order && last.severity == 0 && event.severity == 0;
            // The later entry must not be older and must come at most ten seconds after: 06:12:00
            // then 06:12:08 folds, 06:12:11 does not.
            const bool soon = last.instant && event.instant && *event.instant >= *last.instant &&
                              *event.instant - *last.instant <= kPassedOnWithin;
            // The cause is what follows the first ": ", or the whole message when there is none.
            const auto causeOf = [](const std::string& message) {
                return message.substr(message.find(": ") == std::string::npos ? 0 : message.find(": ") + 2);
            };
            // Folds when the earlier cause starts with the later one. The folded entry is not
            // kept, so each following entry is compared with the same earlier event and its time.
            if (samePlace && soon && causeOf(last.message).rfind(causeOf(event.message), 0) == 0) {
                ++last.passedOn;
                continue;
            }
        }
        std::string time = entry.value("time", "");
        // Falls back to the stored time text when the instant cannot be read.
        if (event.instant) time = readerTime(*event.instant);
        event.head =
            time + " " + severityWord(event.severity) + (event.order.empty() ? "" : " " + event.order);
        events.push_back(std::move(event));
    }
    std::vector<std::string> shown;
    shown.reserve(events.size());
    for (const Event& event : events) {
        std::string line = event.head + " " + cut(event.message);
        // One folded entry reads "(passed on by 1 more entry)"; more than one use the plural.
        if (event.passedOn > 0)
            line += " (passed on by " + std::to_string(event.passedOn) +
                    (event.passedOn == 1 ? " more entry)" : " more entries)");
        shown.push_back(terminalSafe(line));
    }
    return shown;
}

nlohmann::ordered_json entryJson(const nlohmann::json& entry) {
    const int severity = entry.value("severity", 2);
    const std::optional<std::time_t> instant = entryInstant(entry);
    const std::string order = entry.value("order", "");
    // Any severity other than 0 or 1 is named info, while its number is kept as written.
    std::string severityName = toLower(severityWord(severity));
    // A time that cannot be read becomes null here, not the stored text as in the readable view.
    return {{"time", instant ? nlohmann::ordered_json(isoTime(*instant)) : nlohmann::ordered_json(nullptr)},
            {"severity", severity},
            {"severity_name", severityName},
            {"order", order.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(order)},
            {"source", entry.value("source", "")},
            {"text", entry.value("text", "")}};
}

std::string verboseEntry(const nlohmann::json& entry) {
    std::string time = entry.value("time", "");
    // Same fallback as the readable line: the stored time text when the instant cannot be read.
    if (const auto instant = entryInstant(entry)) time = readerTime(*instant);
    const std::string order = entry.value("order", "");
    // readableLogEntry makes the source and each line of the text safe for the terminal.
    return readableLogEntry(time + (order.empty() ? "" : " " + terminalSafe(order)),
                            entry.value("severity", int16_t{2}), entry.value("source", ""),
                            entry.value("text", ""));
}

}  // namespace qel::cli
