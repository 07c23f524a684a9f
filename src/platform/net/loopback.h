// Whether a host names this machine's loopback interface. The one place that decides it: `serve`
// starts without a token only on loopback, and the payment gateway client speaks plain http
// only to loopback.
//
// Rules:
// - Decided from the address, never from the text's look: a literal IPv4 address in
//   127.0.0.0/8, the IPv6 address ::1 (with or without brackets, also as ::ffff:127.x.y.z),
//   or the name "localhost" (any case, an ending dot allowed), which the resolver and libcurl
//   both map to loopback. Any other name is not loopback, whatever it starts with:
//   "127.attacker.example" is a name that any DNS server may point anywhere.
// - Short forms ("127.1", "2130706433") are not accepted: inet_pton reads only dotted quads.
#pragma once

#include <string_view>

namespace qel {

bool isLoopbackHost(std::string_view host);

}  // namespace qel
