// What a requisition must satisfy before anything of it is saved: text that is valid UTF-8,
// amounts and quantities that are finite and within the shop's bounds, and acknowledgement URLs
// inside the allow-list of the buying organisation.
//
// Rules:
// - Every check answers "" when the value passes, else the reason a buying organisation reads.
// - Numbers are read from the whole text only ("12.5", not "12.5abc"); NaN, infinity and values
//   beyond the bounds are refused.
// - URLs and entries are compared in their normal form (platform/net/normal_url.h): the same
//   scheme, host and port exactly (no suffix tricks such as "shop.example.evil"), and a path at
//   or below the entry's by whole segments ("/cobalt" admits "/cobalt/ack", not "/cobaltx" nor
//   "/cobalt/../admin"). A URL the normal form refuses (user information, fragments, encoded
//   slashes or dot segments, other schemes) is never allowed.
// - A post goes only to addresses that were checked: a host name must resolve to globally
//   reachable addresses only; loopback, private, link-local and the other special addresses are
//   reached only through an entry that names the address itself ("http://127.0.0.1:8080/x").
//   The post then connects to the checked addresses, and the name is not resolved again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/host_addresses.h"
#include "platform/net/normal_url.h"
#include "platform/utf8_text.h"

namespace qel {

// The bounds of a requisition line; the shop may set each through a sales parameter (see
// requisitionLimits() in requisition_intake.cpp).
struct RequisitionLimits {
    double maxUnitCost = 1'000'000;
    int32_t maxQuantity = 100'000;
    double maxDiscount = 1'000'000;
};

std::string checkQuantity(const std::string& text, const RequisitionLimits& limits, int32_t& quantity);
std::string checkAmount(const std::string& name, const std::string& text, double maximum, double& amount);

// "" when url lies inside one of the entries of allowed, else the reason (which quotes the URL:
// it is for the organisation that sent it).
std::string checkAllowedUrl(const std::string& url, const std::vector<std::string>& allowed);
// "" when url may be an allow-list entry (a URL the normal form takes, without a query).
std::string checkAllowEntry(const std::string& url);

// Where a post may go: the URL in normal form and the addresses it may connect to.
struct PostTarget {
    NormalUrl url;                       // the post goes to url.normalText()
    std::vector<std::string> addresses;  // never empty for an allowed target
};

enum class TargetCheck {
    Allowed,
    NotAllowed,   // outside the list, or its host stands for an address the list does not name
    NotResolved,  // the host name has no address now (a failed post, tried again later)
};

// The check before every post: url against the entries of allowed, then its host's addresses.
// `reason` says why not, naming the host but never the whole URL (which may carry a secret).
TargetCheck checkPostTarget(const std::string& url, const std::vector<std::string>& allowed, PostTarget& target,
                            std::string& reason, const HostResolver& resolve = resolveHostAddresses);

}  // namespace qel
