/*
 * Turns host names into address text and sorts addresses into scopes. resolveHostAddresses copies
 * the current resolver while holding gResolverMutex and then calls either that copy or
 * getaddrinfo. ScopedHostResolver swaps the global resolver in on construction and back on
 * destruction, under the same mutex. addressScope parses the text as IPv4 or IPv6 and judges it
 * against fixed ranges; an IPv6 form that embeds an IPv4 address is unwrapped and judged by the
 * IPv4 table.
 */
#include "platform/net/host_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace qel {
namespace {

// Guards gResolver, which every resolveHostAddresses call reads and each ScopedHostResolver
// writes.
std::mutex gResolverMutex;
HostResolver gResolver;  // empty: the system resolver

std::vector<std::string> systemAddresses(const std::string& host, std::string& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the host is looked up (no service), and the SOCK_STREAM hint asks for stream entries of
    // both families.
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::vector<std::string> addresses;
    if (code != 0) {
        // A name with no records gets the same text as an empty result does at the end; any other
        // resolver error keeps getaddrinfo's own message.
        failure = code == EAI_NONAME || code == EAI_NODATA
                      ? "host name not found: " + host
                      : "cannot resolve " + host + ": " + ::gai_strerror(code);
        return addresses;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // Entries of any family other than IPv4 and IPv6 are skipped, so they add no text.
        if (entry->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof text);
        else if (entry->ai_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, text,
                        sizeof text);
        else
            continue;
        // Keeps the first occurrence of each address, so the resolver's order survives while
        // repeats are dropped.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    // `failure` is written only when nothing usable came back; on success it is left as the caller
    // passed it.
    if (addresses.empty()) failure = "host name not found: " + host;
    return addresses;
}

bool within(uint32_t address, uint32_t network, int bits) {
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (address & mask) == (network & mask);
}

// Packs four octets into one host-order value, most significant first: v4(10,0,0,0) is 0x0A000000.
constexpr uint32_t v4(int a, int b, int c, int d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

std::string v4Scope(uint32_t address) {
    struct Range {
        uint32_t network;
        int bits;
        const char* scope;
    };
    static const Range kRanges[] = {
        {v4(0, 0, 0, 0), 32, "unspecified"},     {v4(0, 0, 0, 0), 8, "reserved"},
        {v4(10, 0, 0, 0), 8, "private"},         {v4(100, 64, 0, 0), 10, "shared"},
        {v4(127, 0, 0, 0), 8, "loopback"},       {v4(169, 254, 0, 0), 16, "link-local"},
        {v4(172, 16, 0, 0), 12, "private"},      {v4(192, 0, 0, 0), 24, "reserved"},
        {v4(192, 0, 2, 0), 24, "documentation"}, {v4(192, 88, 99, 0), 24, "reserved"},
        {v4(192, 168, 0, 0), 16, "private"},     {v4(198, 18, 0, 0), 15, "reserved"},
        {v4(198, 51, 100, 0), 24, "documentation"}, {v4(203, 0, 113, 0), 24, "documentation"},
        {v4(224, 0, 0, 0), 4, "multicast"},      {v4(240, 0, 0, 0), 4, "reserved"},
    };
    for (const Range& range : kRanges)
        if (within(address, range.network, range.bits)) return range.scope;
    // An empty answer means no special range matched, so the address counts as globally reachable.
    return "";
}

// Reads four bytes in network order, as they sit inside an in6_addr, into a host-order value for
// v4Scope.
uint32_t v4At(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

std::string v6Scope(const in6_addr& address) {
    const uint8_t* b = address.s6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&address)) return "unspecified";
    if (IN6_IS_ADDR_LOOPBACK(&address)) return "loopback";
    // The embedded IPv4 address is in the last four bytes, so the answer is that address's IPv4
    // scope.
    if (IN6_IS_ADDR_V4MAPPED(&address)) return v4Scope(v4At(b + 12));
    static const uint8_t kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    // Addresses under this 12-byte prefix also carry their IPv4 address in bytes 12 to 15.
    if (std::equal(kNat64, kNat64 + 12, b)) return v4Scope(v4At(b + 12));
    // Here the IPv4 address sits in bytes 2 to 5, straight after the two prefix bytes.
    if (b[0] == 0x20 && b[1] == 0x02) return v4Scope(v4At(b + 2));  // 6to4
    // Masking the low bit lets one test cover both 0xfc and 0xfd as the first byte.
    if ((b[0] & 0xfe) == 0xfc) return "private";
    // Checks the top ten bits: first byte 0xfe, and the top two bits of the second byte equal to
    // 10.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local";
    if (b[0] == 0xff) return "multicast";
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return "documentation";
    // Global unicast is 2000::/3; 2001::/23 holds protocol assignments (Teredo, benchmarking, …).
    if ((b[0] & 0xe0) != 0x20) return "reserved";
    // Inside 2000::/3, 2001:0000 up to 2001:01ff is reserved. Example: 2001:0100:: has third byte
    // 0x01, which is below 0x02, so it reads "reserved".
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return "reserved";
    return "";
}

}  // namespace

// Copies the resolver and calls the copy outside the lock. A slow resolver therefore never holds
// the mutex, and a ScopedHostResolver ending on another thread cannot destroy the function while
// it runs.
std::vector<std::string> resolveHostAddresses(const std::string& host, std::string& failure) {
    HostResolver resolver;
    {
        std::lock_guard guard(gResolverMutex);
        resolver = gResolver;
    }
    return resolver ? resolver(host, failure) : systemAddresses(host, failure);
}

std::string addressScope(const std::string& address) {
    in_addr address4{};
    // inet_pton for AF_INET takes only dotted-quad text; ntohl converts the result to host order
    // so the ranges compare as numbers.
    if (::inet_pton(AF_INET, address.c_str(), &address4) == 1) return v4Scope(ntohl(address4.s_addr));
    in6_addr address6{};
    if (::inet_pton(AF_INET6, address.c_str(), &address6) == 1) return v6Scope(address6);
    // Text that parses as neither family, hostnames included, gets this answer instead of a scope.
    return "not an address";
}

// Keeps the replaced resolver so that the destructor can put it back. Nested instances restore the
// right resolver only if they are destroyed in reverse order of construction.
ScopedHostResolver::ScopedHostResolver(HostResolver resolver) {
    std::lock_guard guard(gResolverMutex);
    previous_ = std::move(gResolver);
    gResolver = std::move(resolver);
}

ScopedHostResolver::~ScopedHostResolver() {
    std::lock_guard guard(gResolverMutex);
    gResolver = std::move(previous_);
}

}  // namespace qel
