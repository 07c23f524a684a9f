// What a requisition must satisfy before anything of it is saved: text that is valid UTF-8,
// amounts and quantities that are finite and within the shop's bounds, and acknowledgement URLs
// inside the allow-list of the buying organisation.
//
// Rules:
// - Every check answers "" when the value passes, else the reason a buying organisation reads.
// - Numbers are read from the whole text only ("12.5", not "12.5abc"); NaN, infinity and values
//   beyond the bounds are refused.
// - An allowed URL is the scheme, host and port of an allow-list entry exactly (no suffix
//   tricks such as "shop.example.evil"), and a path below the entry's path. A URL with user
//   information or without http(s) is never allowed, so a private or loopback address passes
//   only where an entry names it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// "" when url lies inside one of the entries of allowed.
std::string checkAllowedUrl(const std::string& url, const std::vector<std::string>& allowed);

}  // namespace qel
