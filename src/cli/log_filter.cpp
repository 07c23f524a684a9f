/*
 * Selects and prints entries of the host log, each line a JSON object. lineMatches parses one line
 * and applies the severity, time and order tests. matchingLogLines runs it over every log line, or
 * for an order over that order's indexed lines read newest first, keeping a bounded deque when a
 * tail is set. printLogLines renders kept lines in one of three forms. followLog polls the live
 * file and passes each newly completed line through the same match and print steps.
 */
#include "cli/log_filter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/log_view.h"
#include "host/korvex_log.h"
#include "host/log_files.h"
#include "host/log_order_index.h"

namespace qel::cli {
namespace {

// Letters, digits, underscore and hyphen count as part of a word, so an id touching one of them is
// not a match of its own.
bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

bool matches(const LogFilter& filter, const nlohmann::json& entry) {
    // An entry without a severity counts as 2; smaller numbers are worse, so a filter of 1 rejects
    // an entry of 2.
    if (entry.value("severity", 2) > filter.worstSeverity) return false;
    if (filter.since) {
        const std::optional<std::time_t> written = entryInstant(entry);
        // With a since limit set, an entry whose time cannot be read is dropped rather than kept.
        if (!written || *written < *filter.since) return false;
    }
    // An order filter passes when the order field equals the id exactly, or when the source or
    // text names it as a whole word.
    if (!filter.orderId.empty() && entry.value("order", "") != filter.orderId &&
        !namesOrder(entry.value("source", ""), filter.orderId) &&
        !namesOrder(entry.value("text", ""), filter.orderId))
        return false;
    return true;
}

// Appends the whole lines that follow `offset` in `path` to `lines`; moves the offset past them.
void readNewLines(const std::string& path, uint64_t& offset, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(offset));
    for (std::string line; std::getline(in, line);) {
        // getline sets eof only on a last line with no line feed after it; breaking before the
        // offset moves leaves that partial line for the next poll.
        if (in.eof()) break;  // a line still being written: read it whole next time
        // Adds one for the line feed that getline removed, so the offset stays a byte position in
        // the file.
        offset += line.size() + 1;
        lines.push_back(std::move(line));
    }
}

}  // namespace

std::optional<int> severityFromName(std::string_view name) {
    if (name == "error") return 0;
    if (name == "warning") return 1;
    if (name == "info") return 2;
    return std::nullopt;
}

bool namesOrder(std::string_view text, std::string_view orderId) {
    if (orderId.empty()) return false;
    // Every occurrence is tried, not just the first: in "W1001 W100" the hit at 0 is followed by a
    // digit and rejected, and the one at 6 ends the text and matches.
    for (size_t at = text.find(orderId); at != std::string_view::npos; at = text.find(orderId, at + 1)) {
        const size_t end = at + orderId.size();
        if ((at == 0 || !isWordCharacter(text[at - 1])) &&
            (end == text.size() || !isWordCharacter(text[end])))
            return true;
    }
    return false;
}

bool lineMatches(const LogFilter& filter, const std::string& line) {
    // Parses without exceptions; a line that is not JSON, or not an object, is simply no match.
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    return !entry.is_discarded() && entry.is_object() && matches(filter, entry);
}

std::vector<std::string> matchingLogLines(const LogFilter& filter) {
    std::deque<std::string> kept;
    const auto keep = [&](std::string& line) {
        if (!lineMatches(filter, line)) return;
        kept.push_back(std::move(line));
        // Once the tail is exceeded, the oldest kept line is dropped, so at most tail lines are
        // held however long the log.
        if (filter.tail > 0 && kept.size() > filter.tail) kept.pop_front();
    };
    std::optional<std::vector<std::string>> indexed;
    // When indexedLogLines gives no result, the whole log is scanned as for a filter without an
    // order.
    if (!filter.orderId.empty()) indexed = indexedLogLines(filter.orderId);
    if (!indexed) {
        forEachLogLine(keep);
        return {kept.begin(), kept.end()};
    }
    // The order's lines, newest first, until the tail is full: `show` reads as many entries as
    // it shows, however long the order's history.
    for (auto line = indexed->rbegin(); line != indexed->rend(); ++line) {
        // Reading newest first, lines are pushed at the front so the result still comes out oldest
        // first: with tail 3 and matches a to e, the loop keeps e, d and c and returns c, d, e.
        if (filter.tail > 0 && kept.size() == filter.tail) break;
        if (lineMatches(filter, *line)) kept.push_front(std::move(*line));
    }
    return {kept.begin(), kept.end()};
}

void printLogLines(const std::vector<std::string>& lines, bool json, std::ostream& out, bool verbose) {
    if (json) {
        // JSON Lines: one object per entry, its time in ISO 8601 with the zone.
        for (const std::string& line : lines) {
            const auto entry = nlohmann::json::parse(line, nullptr, false);
            if (!entry.is_discarded() && entry.is_object())
                out << entryJson(entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    << "\n";
        }
    } else if (verbose) {
        for (const std::string& line : lines) {
            const auto entry = nlohmann::json::parse(line, nullptr, false);
            if (!entry.is_discarded() && entry.is_object()) out << verboseEntry(entry);
        }
    } else {
        // The readable view takes all lines at once, since folding compares each entry with the
        // event before it.
        for (const std::string& event : readableEvents(lines)) out << event << "\n";
    }
    out << std::flush;
}

void followLog(const LogFilter& filter, bool json, bool verbose, std::ostream& out,
               const std::function<bool()>& stop) {
    const std::string path = logFilePath();
    // The file is identified by inode and size; a file that cannot be stat'ed gives 0 and 0.
    const auto identity = [&]() -> std::pair<ino_t, uint64_t> {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return {0, 0};
        return {info.st_ino, static_cast<uint64_t>(info.st_size)};
    };
    // Starts at the file's current end, so only lines appended after this call are read.
    auto [inode, offset] = identity();
    while (!stop()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto [nowInode, size] = identity();
        // A size below the offset means the file shrank; reading again from 0 avoids seeking past
        // its end.
        if (nowInode != inode || size < offset) {
            // Rotated (a new file under the name) or cut short: the new file from its start.
            inode = nowInode;
            offset = 0;
        }
        // With nothing new, the loop sleeps again; stop is checked between sleeps, so ending takes
        // up to about 250 ms.
        if (size == offset) continue;
        std::vector<std::string> lines;
        readNewLines(path, offset, lines);
        std::vector<std::string> matching;
        for (std::string& line : lines)
            if (lineMatches(filter, line)) matching.push_back(std::move(line));
        if (!matching.empty()) printLogLines(matching, json, out, verbose);
    }
}

}  // namespace qel::cli
