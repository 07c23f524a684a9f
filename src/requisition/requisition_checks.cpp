#include "requisition/requisition_checks.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qel {
namespace {

struct UrlParts {
    std::string scheme, host, port, path;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits an absolute http(s) URL; false for anything else (other schemes, user information,
// control characters or blanks, an empty host).
bool splitUrl(const std::string& url, UrlParts& parts) {
    for (const unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\') return false;
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return false;
    parts.scheme = lower(url.substr(0, colon));
    if (parts.scheme != "http" && parts.scheme != "https") return false;
    const size_t hostStart = colon + 3;
    const size_t pathStart = url.find_first_of("/?#", hostStart);
    const std::string authority = url.substr(hostStart, pathStart - hostStart);
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    size_t portColon = authority.rfind(':');
    if (authority.front() == '[') {  // [v6]:port
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        portColon = authority.find(':', close);
    }
    parts.host = lower(authority.substr(0, portColon));
    parts.port = portColon == std::string::npos ? "" : authority.substr(portColon + 1);
    if (parts.host.empty() || parts.port.find_first_not_of("0123456789") != std::string::npos) return false;
    if (parts.port.empty()) parts.port = parts.scheme == "https" ? "443" : "80";
    parts.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    if (parts.path.front() != '/') parts.path.insert(0, "/");
    return true;
}

bool pathBelow(const std::string& path, const std::string& entryPath) {
    if (path.compare(0, entryPath.size(), entryPath) != 0) return false;
    if (entryPath.back() == '/' || path.size() == entryPath.size()) return true;
    const char next = path[entryPath.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace

std::string checkQuantity(const std::string& text, const RequisitionLimits& limits, int32_t& quantity) {
    double figure = 0;
    const std::string bounds = "1 to " + std::to_string(limits.maxQuantity);
    if (const std::string reason = checkAmount("Quantity", text, 1e300, figure);
        !reason.empty() && reason.find("is not a number") != std::string::npos)
        return "Quantity is not a number from " + bounds + ": '" + text.substr(0, 40) + "'";
    // Halves go to the even neighbour, as everywhere else in the shop.
    figure = std::nearbyint(figure);
    if (figure < 1 || figure > limits.maxQuantity) return "Quantity " + text.substr(0, 40) + " is outside " + bounds;
    quantity = static_cast<int32_t>(figure);
    return "";
}

std::string checkAmount(const std::string& name, const std::string& text, double maximum, double& amount) {
    // Plain decimal notation only: no hexadecimal, no "inf" or "nan" spelt out.
    if (text.find_first_not_of(" \t0123456789.eE+-") != std::string::npos)
        return name + " is not a number: '" + text.substr(0, 40) + "'";
    const char* begin = text.c_str();
    char* end = nullptr;
    while (*begin == ' ' || *begin == '\t') ++begin;
    amount = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    const auto bound = [&] {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.2f", maximum);
        return std::string(figure);
    };
    if (end == begin || *end != '\0' || !std::isfinite(amount))
        return name + " is not a number: '" + text.substr(0, 40) + "'";
    if (amount < 0 || amount > maximum)
        return name + " " + text.substr(0, 40) + " is outside 0 to " + bound();
    return "";
}

std::string checkAllowedUrl(const std::string& url, const std::vector<std::string>& allowed) {
    UrlParts parts;
    if (!splitUrl(url, parts)) return "'" + url.substr(0, 200) + "' is not an http(s) URL the shop posts to";
    for (const std::string& entry : allowed) {
        UrlParts permitted;
        if (!splitUrl(entry, permitted)) continue;
        if (parts.scheme == permitted.scheme && parts.host == permitted.host && parts.port == permitted.port &&
            pathBelow(parts.path, permitted.path))
            return "";
    }
    return "'" + url.substr(0, 200) + "' is outside the URLs allowed for this business partner";
}

}  // namespace qel
