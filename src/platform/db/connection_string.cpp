#include "platform/db/connection_string.h"

#include <algorithm>
#include <cctype>
#include <optional>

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

// Where the password stands in a connection string, as it is spelled there (still encoded in a
// URI): in the user part of a URI ("postgresql://user:PASSWORD@host"), else after "password="
// (any letter case) up to the next '&', ';' or space. `inUserPart` tells which.
struct PasswordSpan {
    size_t start = 0;
    size_t length = 0;
    bool inUserPart = false;
};

std::optional<PasswordSpan> passwordSpan(std::string_view connectionString) {
    const size_t scheme = connectionString.find("://");
    if (scheme != std::string_view::npos) {
        const size_t start = scheme + 3;
        const size_t limit = std::min(connectionString.find_first_of("/?#", start), connectionString.size());
        const size_t at = connectionString.rfind('@', limit);
        const size_t colon = connectionString.find(':', start);
        if (at != std::string_view::npos && at >= start && colon < at)
            return PasswordSpan{colon + 1, at - colon - 1, true};
    }
    std::string lower(connectionString);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t key = lower.find("password=");
    if (key == std::string::npos) return std::nullopt;
    const size_t start = key + 9;
    const size_t end = std::min(lower.find_first_of("&; ", start), lower.size());
    return PasswordSpan{start, end - start, false};
}

}  // namespace

std::string passwordOf(std::string_view connectionString) {
    const auto span = passwordSpan(connectionString);
    if (!span) return "";
    const std::string_view spelled = connectionString.substr(span->start, span->length);
    return connectionString.find("://") == std::string_view::npos ? std::string(spelled) : percentDecoded(spelled);
}

std::string withoutPassword(std::string_view connectionString) {
    std::string text(connectionString);
    const auto span = passwordSpan(text);
    if (!span || span->length == 0) return text;
    // The colon before it goes with it: "user:secret@host" → "user@host".
    if (span->inUserPart) return text.erase(span->start - 1, span->length + 1);
    size_t key = span->start - 9;
    size_t end = span->start + span->length;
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
