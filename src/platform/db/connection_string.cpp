#include "platform/db/connection_string.h"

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

namespace {

// "%40" → "@": URIs carry reserved characters of a password percent-encoded.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[k + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[k + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(k + 1, 2)), nullptr, 16));
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

// The password exactly as the connection string spells it (still encoded in a URI).
std::string spelledPassword(std::string_view connectionString) {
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

}  // namespace

std::string passwordOf(std::string_view connectionString) {
    const std::string spelled = spelledPassword(connectionString);
    return connectionString.find("://") == std::string_view::npos ? spelled : percentDecoded(spelled);
}

std::string withoutPassword(std::string_view connectionString) {
    std::string text(connectionString);
    const std::string password = spelledPassword(text);
    if (password.empty()) return text;
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t limit = std::min(text.find_first_of("/?#", start), text.size());
        const size_t at = text.rfind('@', limit);
        const size_t colon = text.find(':', start);
        if (at != std::string::npos && at >= start && colon < at) return text.erase(colon, at - colon);
    }
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t key = lower.find("password=");
    size_t end = key + 9 + password.size();
    // Take the separator with it: "?password=x&a" → "?a", "&password=x" → "".
    if (end < text.size() && (text[end] == '&' || text[end] == ';' || text[end] == ' ')) {
        ++end;
    } else if (key > 0 && (text[key - 1] == '&' || text[key - 1] == ' ' || text[key - 1] == ';')) {
        --key;
    }
    text.erase(key, end - key);
    if (!text.empty() && text.back() == '?') text.pop_back();
    return text;
}

std::string withPassword(std::string_view connectionString, std::string_view password) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : password) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    std::string text(connectionString);
    return text + (text.find('?') == std::string::npos ? "?" : "&") + "password=" + encoded;
}

}  // namespace qel
