// The addresses a host name stands for, and whether an address is one the shop may reach on the
// public internet. The one place that decides both for outbound posts to other organisations.
//
// Rules:
// - resolveHostAddresses() asks the system resolver (getaddrinfo, both families) and answers the
//   addresses as text ("10.0.0.5", "2001:db8::1"), in the resolver's order, each once. A test
//   replaces the resolver with a ScopedHostResolver; nothing else does.
// - addressScope() answers "" for a globally reachable address, else what it is: "loopback",
//   "private" (10/8, 172.16/12, 192.168/16, fc00::/7), "link-local" (169.254/16, fe80::/10),
//   "unspecified" (0.0.0.0, ::), "shared" (100.64/10), "multicast", "documentation",
//   "reserved" (the other special-purpose ranges), or "not an address". An IPv4 address inside
//   IPv6 (::ffff:a.b.c.d, 64:ff9b::/96, 2002::/16) is judged by the IPv4 address it carries.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel {

// The host's addresses; empty with `failure` set ("host name not found: buyer.example") when it
// has none.
std::vector<std::string> resolveHostAddresses(const std::string& host, std::string& failure);

std::string addressScope(const std::string& address);

using HostResolver = std::function<std::vector<std::string>(const std::string& host, std::string& failure)>;

// Replaces the system resolver for this process while it lives (tests).
class ScopedHostResolver {
public:
    explicit ScopedHostResolver(HostResolver resolver);
    ~ScopedHostResolver();
    ScopedHostResolver(const ScopedHostResolver&) = delete;
    ScopedHostResolver& operator=(const ScopedHostResolver&) = delete;

private:
    HostResolver previous_;
};

}  // namespace qel
