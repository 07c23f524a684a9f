#include "cli/log_filter.h"

#include <cctype>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/korvex_log.h"
#include "platform/clock.h"
#include "platform/variant.h"

namespace qel::cli {
namespace {

bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// "+0130" -> 5400 seconds; nullopt for anything else.
std::optional<long> offsetSeconds(const std::string& zone) {
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    for (size_t k = 1; k < 5; ++k)
        if (!std::isdigit(static_cast<unsigned char>(zone[k]))) return std::nullopt;
    const long seconds = std::stol(zone.substr(1, 2)) * 3600 + std::stol(zone.substr(3, 2)) * 60;
    return zone[0] == '-' ? -seconds : seconds;
}

// When the entry was written: its local time read with its zone (entries written before the
// zone was recorded are read in this machine's zone).
std::optional<std::time_t> entryInstant(const nlohmann::json& entry) {
    const std::optional<DateTime> local = DateTime::parse(entry.value("time", ""));
    if (!local) return std::nullopt;
    std::tm parts = tmOf(*local);
    if (const auto offset = offsetSeconds(entry.value("zone", ""))) return timegm(&parts) - *offset;
    return std::mktime(&parts);
}

bool matches(const LogFilter& filter, const nlohmann::json& entry) {
    if (entry.value("severity", 2) > filter.worstSeverity) return false;
    if (filter.since) {
        const std::optional<std::time_t> written = entryInstant(entry);
        if (!written || *written < *filter.since) return false;
    }
    if (!filter.orderId.empty() && !namesOrder(entry.value("source", ""), filter.orderId) &&
        !namesOrder(entry.value("text", ""), filter.orderId))
        return false;
    return true;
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

std::vector<std::string> matchingLogLines(const LogFilter& filter) {
    std::ifstream in(logFilePath());
    std::deque<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object() || !matches(filter, entry)) continue;
        kept.push_back(std::move(line));
        if (filter.tail > 0 && kept.size() > filter.tail) kept.pop_front();
    }
    return {kept.begin(), kept.end()};
}

void printLogLines(const std::vector<std::string>& lines, bool json, std::ostream& out) {
    for (const std::string& line : lines) {
        if (json) {
            out << line << "\n";
            continue;
        }
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded()) continue;
        std::string time = entry.value("time", "");
        std::string zone = entry.value("zone", "");
        if (zone.empty()) {
            if (const auto local = DateTime::parse(time)) zone = utcOffsetAt(*local);
        }
        if (!zone.empty()) time += " " + zone;
        out << readableLogEntry(time, entry.value("severity", int16_t{2}), entry.value("source", ""),
                                entry.value("text", ""));
    }
}

}  // namespace qel::cli
