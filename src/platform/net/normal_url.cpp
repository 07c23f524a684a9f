#include "platform/net/normal_url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <algorithm>
#include <cstring>

namespace qel {
namespace {

bool isUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c) {
    return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// One path segment or the query with its percent-encodings normalised: unreserved characters
// decoded, the others in upper case. `encodedDot` tells whether a decoded "." came from "%2E".
std::string normalisePart(std::string_view part, bool inQuery, bool& encodedDot, std::string& reason) {
    std::string result;
    for (size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '%') {
            const bool complete = i + 2 < part.size();
            const int high = complete ? hexValue(part[i + 1]) : -1;
            const int low = complete ? hexValue(part[i + 2]) : -1;
            if (high < 0 || low < 0) {
                reason = "a \"%\" that is not followed by two hex digits";
                return "";
            }
            const char decoded = static_cast<char>(high * 16 + low);
            if (!inQuery && (decoded == '/' || decoded == '\\')) {
                reason = "an encoded slash or backslash in the path";
                return "";
            }
            if (isUnreserved(decoded)) {
                if (decoded == '.') encodedDot = true;
                result += decoded;
            } else {
                static const char kHex[] = "0123456789ABCDEF";
                result += '%';
                result += kHex[high];
                result += kHex[low];
            }
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || (inQuery && (c == '/' || c == '?'))) {
            result += c;
            continue;
        }
        reason = std::string("the character \"") + c + "\", which a URL must percent-encode";
        return "";
    }
    return result;
}

// RFC 3986 remove_dot_segments on a list of (already normalised) segments.
std::string normalisePath(std::string_view path, std::vector<std::string>& segments) {
    segments.clear();
    if (path.empty()) {  // "http://host" is "http://host/"
        segments.emplace_back();
        return "";
    }
    std::vector<std::string_view> raw;
    for (size_t start = 1;;) {  // path starts with "/"
        const size_t slash = path.find('/', start);
        raw.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        const bool last = i + 1 == raw.size();
        bool encodedDot = false;
        std::string reason;
        const std::string segment = normalisePart(raw[i], false, encodedDot, reason);
        if (!reason.empty()) return reason;
        const std::string beforeParameters = segment.substr(0, segment.find(';'));
        const bool dotSegment = beforeParameters == "." || beforeParameters == "..";
        if (dotSegment && (encodedDot || beforeParameters != segment))
            return "a path segment that a server may read as \"" + beforeParameters + "\" (\"" +
                   std::string(raw[i]) + "\")";
        if (segment == ".") {
            if (last) segments.emplace_back();
            continue;
        }
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
            continue;
        }
        segments.push_back(segment);
    }
    return "";
}

std::string normaliseHost(std::string_view text, NormalUrl& normal) {
    if (text.empty()) return "no host";
    if (text.front() == '[') {
        if (text.back() != ']') return "an IPv6 address without its closing \"]\"";
        const std::string inside(text.substr(1, text.size() - 2));
        in6_addr v6{};
        if (inside.find('%') != std::string::npos) return "an IPv6 zone id";
        if (::inet_pton(AF_INET6, inside.c_str(), &v6) != 1) return "an IPv6 address that does not parse";
        char canonical[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
        normal.host = canonical;
        normal.hostIsAddress = true;
        return "";
    }
    std::string host = lower(text);
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    if (host.size() > 253) return "a host name longer than 253 characters";
    size_t labelLength = 0;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (labelLength == 0 || labelLength > 63) return "a host name with an empty or overlong label";
            labelLength = 0;
            continue;
        }
        const char c = host[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return std::string("the character \"") + c + "\" in the host";
        ++labelLength;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        char canonical[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
        normal.host = canonical;
        normal.hostIsAddress = true;
        return "";
    }
    // "127.1", "2130706433", "0x7f.0.0.1": addresses to a resolver, though not spelt as one.
    if (::inet_aton(host.c_str(), &v4) != 0) return "an IPv4 address that is not written as four decimal numbers";
    normal.host = host;
    normal.hostIsAddress = false;
    return "";
}

}  // namespace

std::string NormalUrl::path() const {
    std::string text;
    for (const std::string& segment : segments) text += "/" + segment;
    return text.empty() ? "/" : text;
}

std::string NormalUrl::hostForUrl() const {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string NormalUrl::hostAndPort() const {
    return hostForUrl() + ":" + std::to_string(port);
}

std::string NormalUrl::normalText() const {
    const int defaultPort = scheme == "https" ? 443 : 80;
    std::string text = scheme + "://" + hostForUrl();
    if (port != defaultPort) text += ":" + std::to_string(port);
    text += path();
    if (hasQuery) text += "?" + query;
    return text;
}

std::string normaliseUrl(std::string_view url, NormalUrl& normal) {
    normal = NormalUrl{};
    for (const unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f) return "blanks, control characters or characters outside ASCII";
        if (c == '\\') return "a backslash";
    }
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) return "not an absolute http:// or https:// URL";
    normal.scheme = lower(url.substr(0, colon));
    if (normal.scheme != "http" && normal.scheme != "https") return "a scheme other than http or https";
    if (url.find('#') != std::string_view::npos) return "a fragment (\"#\")";

    const size_t hostStart = colon + 3;
    const size_t pathStart = std::min(url.find_first_of("/?", hostStart), url.size());
    const std::string_view authority = url.substr(hostStart, pathStart - hostStart);
    if (authority.find('@') != std::string_view::npos) return "user information (\"user@\")";
    size_t portColon = authority.rfind(':');
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return "an IPv6 address without its closing \"]\"";
        portColon = close + 1 < authority.size() ? close + 1 : std::string_view::npos;
        if (portColon != std::string_view::npos && authority[portColon] != ':')
            return "text after the IPv6 address";
    }
    if (std::string reason = normaliseHost(authority.substr(0, portColon), normal); !reason.empty()) return reason;

    normal.port = normal.scheme == "https" ? 443 : 80;
    if (portColon != std::string_view::npos) {
        const std::string_view port = authority.substr(portColon + 1);
        if (port.find_first_not_of("0123456789") != std::string_view::npos) return "a port that is not a number";
        if (!port.empty()) {
            const size_t digits = port.find_first_not_of('0');
            if (digits == std::string_view::npos || port.size() - digits > 5) return "a port outside 1 to 65535";
            normal.port = std::stoi(std::string(port.substr(digits)));
            if (normal.port > 65535) return "a port outside 1 to 65535";
        }
    }

    const size_t queryStart = std::min(url.find('?', pathStart), url.size());
    std::string_view path = url.substr(pathStart, queryStart - pathStart);
    if (std::string reason = normalisePath(path, normal.segments); !reason.empty()) return reason;
    if (queryStart < url.size()) {
        normal.hasQuery = true;
        bool encodedDot = false;
        std::string reason;
        normal.query = normalisePart(url.substr(queryStart + 1), true, encodedDot, reason);
        if (!reason.empty()) return reason + " in the query";
    }
    return "";
}

bool urlWithin(const NormalUrl& url, const NormalUrl& base) {
    if (url.scheme != base.scheme || url.host != base.host || url.port != base.port) return false;
    size_t baseCount = base.segments.size();
    if (baseCount > 0 && base.segments.back().empty()) --baseCount;  // "/cobalt/" reads as "/cobalt"
    if (url.segments.size() < baseCount) return false;
    for (size_t i = 0; i < baseCount; ++i)
        if (url.segments[i] != base.segments[i]) return false;
    return true;
}

}  // namespace qel
