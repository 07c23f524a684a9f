#include "platform/connection_string.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qel {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Masks "user:password@" in the authority of a URI.
std::string redactUserInfo(std::string text) {
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return text;
    const size_t authorityStart = scheme + 3;
    const size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    const size_t at = text.rfind('@', authorityEnd == std::string::npos ? text.size() : authorityEnd);
    if (at == std::string::npos || at < authorityStart) return text;
    const size_t colon = text.find(':', authorityStart);
    if (colon == std::string::npos || colon > at) return text;
    return text.replace(colon + 1, at - colon - 1, "***");
}

// Masks the values of password keys: "password=secret", "Pwd = secret;", "?password=secret&x".
std::string redactPasswordKeys(std::string text) {
    static constexpr std::array<std::string_view, 2> keys = {"password", "pwd"};
    for (std::string_view key : keys) {
        size_t from = 0;
        while (true) {
            const std::string lower = lowered(text);
            const size_t hit = lower.find(key, from);
            if (hit == std::string::npos) break;
            size_t pos = hit + key.size();
            const bool keyStart = hit == 0 || !std::isalnum(static_cast<unsigned char>(lower[hit - 1]));
            while (pos < text.size() && text[pos] == ' ') ++pos;
            if (!keyStart || pos >= text.size() || text[pos] != '=') {
                from = hit + key.size();
                continue;
            }
            ++pos;
            while (pos < text.size() && text[pos] == ' ') ++pos;
            size_t end = pos;
            if (end < text.size() && text[end] == '\'') {
                end = text.find('\'', end + 1);
                end = end == std::string::npos ? text.size() : end + 1;
            } else {
                end = text.find_first_of(" ;&", pos);
                if (end == std::string::npos) end = text.size();
            }
            text.replace(pos, end - pos, "***");
            from = pos + 3;
        }
    }
    return text;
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

std::string redactConnectionString(std::string_view connectionString) {
    return redactPasswordKeys(redactUserInfo(std::string(connectionString)));
}

}  // namespace qel
