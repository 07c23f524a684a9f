/*
 * Keeps the names the server answers to, each passed through hostPart and kept once, and checks a
 * request's headers against them. refusal tests Host first, then Sec-Fetch-Site, then Origin, and
 * returns the first reason found, or an empty string to let the request pass.
 */
#include "requisition/server_names.h"

#include <algorithm>
#include <cctype>

#include "platform/net/loopback.h"

namespace qel {
namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Brackets mark an IPv6 literal and are dropped with the port. Exactly one colon means host and
// port ("Shop.example.:8088" gives "shop.example"). A bare IPv6 address such as "::1" has more
// colons and stays whole.
std::string ServerNames::hostPart(const std::string& authority) {
    std::string host = authority;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        host = host.substr(0, host.find(':'));
    }
    host = lowered(host);
    if (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

ServerNames::ServerNames(const std::string& listenHost, const std::vector<std::string>& extraNames) {
    std::vector<std::string> all{listenHost, "localhost"};
    if (isLoopbackHost(listenHost)) all.insert(all.end(), {"127.0.0.1", "::1"});
    all.insert(all.end(), extraNames.begin(), extraNames.end());
    // Empty names are skipped and duplicates dropped, so the first occurrence keeps its place.
    for (const std::string& name : all) {
        const std::string host = hostPart(name);
        if (!host.empty() && std::find(names_.begin(), names_.end(), host) == names_.end())
            names_.push_back(host);
    }
}

bool ServerNames::known(const std::string& host) const {
    return std::find(names_.begin(), names_.end(), hostPart(host)) != names_.end();
}

std::string ServerNames::refusal(const std::optional<std::string>& host,
                                 const std::optional<std::string>& origin,
                                 const std::optional<std::string>& fetchSite) const {
    if (host && !known(*host))
        return "this server does not answer to the name " + hostPart(*host).substr(0, 100) +
               " (add it with --server-name)";
    if (fetchSite) {
        const std::string site = lowered(*fetchSite);
        if (site == "cross-site" || site == "same-site")
            return "calls made by another site's pages are refused";
    }
    if (origin) {
        const std::string given = lowered(*origin);
        const std::string own = host ? lowered(*host) : "";
        if (own.empty() || (given != "http://" + own && given != "https://" + own))
            return "calls from another origin are refused";
    }
    return "";
}

}  // namespace qel
