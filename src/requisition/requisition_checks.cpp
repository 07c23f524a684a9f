/*
 * Implements the requisition value checks and the allow-list tests. Numbers pass a character
 * filter and then strtod, with the whole text required to be consumed. URLs are brought into
 * NormalUrl form and matched with urlWithin against every allow-list entry that itself passes
 * checkAllowEntry. checkPostTarget adds a host look-up through the given resolver and refuses a
 * host name if any of its addresses has a special scope. It hands back the normal URL together
 * with the exact addresses to connect to.
 */
#include "requisition/requisition_checks.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qel {
namespace {

// The entries of `allowed` in normal form; an entry that is not one is skipped (it admits nothing).
std::vector<NormalUrl> normalEntries(const std::vector<std::string>& allowed) {
    // This is rebuilt on every insideEntries call. An entry with a query, or one normaliseUrl
    // refuses, is dropped, so a bad stored line narrows the list rather than widening it.
    std::vector<NormalUrl> entries;
    for (const std::string& entry : allowed) {
        NormalUrl normal;
        if (checkAllowEntry(entry).empty() && normaliseUrl(entry, normal).empty()) entries.push_back(normal);
    }
    return entries;
}

bool insideEntries(const NormalUrl& url, const std::vector<std::string>& allowed) {
    for (const NormalUrl& entry : normalEntries(allowed))
        if (urlWithin(url, entry)) return true;
    return false;
}

}  // namespace

std::string checkQuantity(const std::string& text, const RequisitionLimits& limits, int32_t& quantity) {
    double figure = 0;
    const std::string bounds = "1 to " + std::to_string(limits.maxQuantity);
    // The bound of 1e300 makes checkAmount refuse only non-numbers here. Its other refusals, such
    // as a negative figure, still leave figure set, and the range test after rounding catches
    // them.
    if (const std::string reason = checkAmount("Quantity", text, 1e300, figure);
        !reason.empty() && reason.find("is not a number") != std::string::npos)
        return "Quantity is not a number from " + bounds + ": '" + text.substr(0, 40) + "'";
    // Halves go to the even neighbour, as everywhere else in the shop.
    figure = std::nearbyint(figure);
    // With maxQuantity 100000, "100000.4" rounds to 100000 and passes, while "100000.6" rounds to
    // 100001 and is refused.
    if (figure < 1 || figure > limits.maxQuantity) return "Quantity " + text.substr(0, 40) + " is outside " + bounds;
    // The figure fits int32_t because it lies within 1 to maxQuantity.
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
    // Leading blanks are skipped by hand before strtod, and trailing blanks are skipped after it,
    // so " 12.5 " passes.
    amount = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    const auto bound = [&] {
        char figure[32];
        // The bound is quoted with two decimals, e.g. 1000000 reads "1000000.00".
        std::snprintf(figure, sizeof figure, "%.2f", maximum);
        return std::string(figure);
    };
    // end == begin catches empty, blank or "." text, and *end != '\0' catches leftovers such as
    // "1.2.3" or "12.5e". isfinite catches overflow such as "1e999", which strtod turns into
    // infinity.
    if (end == begin || *end != '\0' || !std::isfinite(amount))
        return name + " is not a number: '" + text.substr(0, 40) + "'";
    if (amount < 0 || amount > maximum)
        return name + " " + text.substr(0, 40) + " is outside 0 to " + bound();
    return "";
}

std::string checkAllowedUrl(const std::string& url, const std::vector<std::string>& allowed) {
    NormalUrl normal;
    if (const std::string why = normaliseUrl(url, normal); !why.empty())
        return "'" + url.substr(0, 200) + "' is not an http(s) URL the shop posts to: " + why;
    if (!insideEntries(normal, allowed))
        return "'" + url.substr(0, 200) + "' is outside the URLs allowed for this business partner";
    return "";
}

std::string checkAllowEntry(const std::string& url) {
    NormalUrl normal;
    if (const std::string why = normaliseUrl(url, normal); !why.empty()) return why;
    // normalEntries applies this same test, so a stored entry with a query admits nothing.
    if (normal.hasQuery) return "a query (\"?\"), which an allow-list entry cannot have";
    return "";
}

TargetCheck checkPostTarget(const std::string& url, const std::vector<std::string>& allowed, PostTarget& target,
                            std::string& reason, const HostResolver& resolve) {
    // The target is reset first, so every refusal leaves addresses empty.
    target = PostTarget{};
    if (const std::string why = normaliseUrl(url, target.url); !why.empty()) {
        reason = "the URL is not one the shop posts to: " + why;
        return TargetCheck::NotAllowed;
    }
    // Only host and port go into reasons from here on, which keeps the path and any token in the
    // query out of them.
    const std::string where = target.url.hostAndPort();
    if (!insideEntries(target.url, allowed)) {
        reason = "the URL on " + where + " is outside the URLs allowed for this business partner";
        return TargetCheck::NotAllowed;
    }
    // An address in the URL is one that an entry names literally (the comparison above saw to it).
    if (target.url.hostIsAddress) {
        // A literal address is used as it stands, and the resolver is never called.
        target.addresses = {target.url.host};
        return TargetCheck::Allowed;
    }
    std::string failure;
    std::vector<std::string> addresses = resolve(target.url.host, failure);
    if (addresses.empty()) {
        // The resolver may explain its failure in failure; if it returns no addresses without a
        // reason, a generic one is used.
        reason = failure.empty() ? "host name not found: " + target.url.host : failure;
        return TargetCheck::NotResolved;
    }
    // Every address must be public: a name that also stands for an inner address is not posted to.
    for (const std::string& address : addresses) {
        // addressScope answers "" for an address that may be posted to, else a scope name. A
        // single such address refuses the whole host, even when the others would pass.
        if (const std::string scope = addressScope(address); !scope.empty()) {
            reason = "host " + target.url.host + " resolves to " + address + ", a " + scope +
                     " address; the allow-list admits such an address only by naming it (http://" +
                     (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                     std::to_string(target.url.port) + "/...)";
            return TargetCheck::NotAllowed;
        }
    }
    // The checked addresses are kept so the post connects to exactly these.
    target.addresses = std::move(addresses);
    return TargetCheck::Allowed;
}

}  // namespace qel
