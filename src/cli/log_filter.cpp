#include "cli/log_filter.h"

#include <sys/stat.h>
#include <zlib.h>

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

namespace qel::cli {
namespace {

bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

bool matches(const LogFilter& filter, const nlohmann::json& entry) {
    if (entry.value("severity", 2) > filter.worstSeverity) return false;
    if (filter.since) {
        const std::optional<std::time_t> written = entryInstant(entry);
        if (!written || *written < *filter.since) return false;
    }
    if (!filter.orderId.empty() && entry.value("order", "") != filter.orderId &&
        !namesOrder(entry.value("source", ""), filter.orderId) &&
        !namesOrder(entry.value("text", ""), filter.orderId))
        return false;
    return true;
}

// The number N of "qelorder.log.N" or "qelorder.log.N.gz"; nullopt for other names.
std::optional<int> rotationNumber(const std::string& name, const std::string& base) {
    if (name.rfind(base + ".", 0) != 0) return std::nullopt;
    std::string rest = name.substr(base.size() + 1);
    if (rest.size() > 3 && rest.compare(rest.size() - 3, 3, ".gz") == 0) rest.resize(rest.size() - 3);
    if (rest.empty() || rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    return std::stoi(rest);
}

void readGzipLines(const std::string& path, const std::function<void(std::string&)>& line) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return;
    std::string current;
    char buffer[8192];
    for (int read; (read = gzread(file, buffer, sizeof buffer)) > 0;) {
        for (int k = 0; k < read; ++k) {
            if (buffer[k] != '\n') {
                current += buffer[k];
                continue;
            }
            line(current);
            current.clear();
        }
    }
    if (!current.empty()) line(current);
    gzclose(file);
}

// Appends the whole lines that follow `offset` in `path` to `lines`; moves the offset past them.
void readNewLines(const std::string& path, uint64_t& offset, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(offset));
    for (std::string line; std::getline(in, line);) {
        if (in.eof()) break;  // a line still being written: read it whole next time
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
    for (size_t at = text.find(orderId); at != std::string_view::npos; at = text.find(orderId, at + 1)) {
        const size_t end = at + orderId.size();
        if ((at == 0 || !isWordCharacter(text[at - 1])) &&
            (end == text.size() || !isWordCharacter(text[end])))
            return true;
    }
    return false;
}

std::vector<std::string> logFiles() {
    const std::filesystem::path current(logFilePath());
    const std::string base = current.filename().string();
    std::vector<std::pair<int, std::string>> rotated;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(current.parent_path(), ignored)) {
        if (const auto number = rotationNumber(item.path().filename().string(), base))
            rotated.emplace_back(*number, item.path().string());
    }
    std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> files;
    for (auto& [number, path] : rotated) files.push_back(std::move(path));
    files.push_back(current.string());
    return files;
}

void forEachLogLine(const std::function<void(std::string&)>& line) {
    for (const std::string& path : logFiles()) {
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
            readGzipLines(path, line);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        for (std::string text; std::getline(in, text);) line(text);
    }
}

bool lineMatches(const LogFilter& filter, const std::string& line) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    return !entry.is_discarded() && entry.is_object() && matches(filter, entry);
}

std::vector<std::string> matchingLogLines(const LogFilter& filter) {
    std::deque<std::string> kept;
    forEachLogLine([&](std::string& line) {
        if (!lineMatches(filter, line)) return;
        kept.push_back(std::move(line));
        if (filter.tail > 0 && kept.size() > filter.tail) kept.pop_front();
    });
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
        for (const std::string& event : readableEvents(lines)) out << event << "\n";
    }
    out << std::flush;
}

void followLog(const LogFilter& filter, bool json, bool verbose, std::ostream& out,
               const std::function<bool()>& stop) {
    const std::string path = logFilePath();
    const auto identity = [&]() -> std::pair<ino_t, uint64_t> {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return {0, 0};
        return {info.st_ino, static_cast<uint64_t>(info.st_size)};
    };
    auto [inode, offset] = identity();
    while (!stop()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto [nowInode, size] = identity();
        if (nowInode != inode || size < offset) {
            // Rotated (a new file under the name) or cut short: the new file from its start.
            inode = nowInode;
            offset = 0;
        }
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
