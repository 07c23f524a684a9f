#include "platform/connection_string.h"

#include <algorithm>
#include <cctype>

namespace qel {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

DbDriver driverOf(std::string_view connectionString) {
    if (startsWith(connectionString, kSqlitePrefix)) return DbDriver::Sqlite;
    if (startsWith(connectionString, "postgresql://") || startsWith(connectionString, "postgres://")) {
        return DbDriver::Postgres;
    }
    return DbDriver::Unknown;
}

std::string sqlitePathOf(std::string_view connectionString) {
    return std::string(connectionString.substr(std::min(kSqlitePrefix.size(), connectionString.size())));
}

std::string passwordOf(std::string_view connectionString) {
    const size_t scheme = connectionString.find("://");
    if (scheme != std::string_view::npos) {
        const size_t start = scheme + 3;
        const size_t limit = std::min(connectionString.find_first_of("/?#", start), connectionString.size());
        const size_t at = connectionString.rfind('@', limit);
        const size_t colon = connectionString.find(':', start);
        if (at != std::string_view::npos && at >= start && colon < at)
            return std::string(connectionString.substr(colon + 1, at - colon - 1));
    }
    std::string lower(connectionString);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t key = lower.find("password=");
    if (key == std::string::npos) return "";
    const size_t start = key + 9;
    const size_t end = std::min(lower.find_first_of("&; ", start), lower.size());
    return std::string(connectionString.substr(start, end - start));
}

}  // namespace qel
