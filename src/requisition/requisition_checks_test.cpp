// The allow-list's checks: URLs compared in normal form by path segments, and the addresses a
// post may go to.
#include "requisition/requisition_checks.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// The three entries cover a path with a trailing slash, an https host name, and an IPv6 literal
// whose path has no trailing slash.
TEST(AllowListTest, UrlsAreComparedInNormalFormByWholeSegments) {
    const std::vector<std::string> allowed = {"http://127.0.0.1:18080/cobalt/", "https://buyer.example/ack",
                                              "http://[::1]:18080/cobalt"};
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:18080/cobalt/ack", true},
        {"HTTP://127.0.0.1:18080/cobalt/ack?order=1", true},
        {"http://127.0.0.1:18080/cobalt", true},
        {"http://127.0.0.1:18080/cobalt/x/../ack", true},
        {"http://127.0.0.1:18080/%63obalt/ack", true},
        {"http://127.0.0.1:18080/cobalt/../admin/accept", false},
        {"http://127.0.0.1:18080/cobalt/%2e%2e/admin/accept", false},
        {"http://127.0.0.1:18080/cobalt/%2E./admin/accept", false},
        {"http://127.0.0.1:18080/cobalt/..;/admin/accept", false},
        {"http://127.0.0.1:18080/cobalt%2f..%2fadmin", false},
        {"http://127.0.0.1:18080/cobaltx", false},
        {"http://127.0.0.1:18080/Cobalt/ack", false},
        {"http://user@127.0.0.1:18080/cobalt/ack", false},
        {"http://127.0.0.1:18080/cobalt/ack#x", false},
        {"http://127.0.0.1/cobalt/ack", false},
        {"http://127.1:18080/cobalt/ack", false},
        {"http://2130706433:18080/cobalt/ack", false},
        {"http://localhost:18080/cobalt/ack", false},
        {"https://BUYER.example:443/ack/list", true},
        {"https://buyer.example./ack", true},
        {"http://buyer.example/ack", false},
        {"https://buyer.example:8443/ack", false},
        {"https://buyer.example/acknowledge", false},
        {"https://buyer.example.evil/ack", false},
        {"http://[0:0::1]:18080/cobalt/x", true},
        {"http://[::2]:18080/cobalt/x", false},
    };
    // The reason is printed on a mismatch, to show which rule decided.
    for (const auto& c : cases) {
        const std::string reason = checkAllowedUrl(c.url, allowed);
        EXPECT_EQ(reason.empty(), c.allowed) << c.url << ": " << reason;
    }
    // An entry may end in a slash, but a query or user information makes it unusable as an entry.
    EXPECT_EQ(checkAllowEntry("http://127.0.0.1:18080/cobalt/"), "");
    EXPECT_NE(checkAllowEntry("http://127.0.0.1:18080/cobalt/?x=1"), "");
    EXPECT_NE(checkAllowEntry("http://user@127.0.0.1/"), "");
}

// Before a post the host's addresses are checked: a name that stands for a loopback, private or
// other inner address is refused; an entry that names such an address itself admits it.
TEST(AllowListTest, APostGoesOnlyToCheckedPublicAddressesUnlessTheEntryNamesTheAddress) {
    // Counts resolver calls, to show below that literal-address entries skip the look-up.
    int lookups = 0;
    // This fake resolver gives fixed answers per host. Any other host fills failure and returns
    // nothing, like a look-up that found no address.
    const HostResolver resolve = [&](const std::string& host, std::string& failure) -> std::vector<std::string> {
        ++lookups;
        if (host == "buyer.example") return {"93.184.215.14", "2606:2800:21f:cb07::6"};
        if (host == "inner.example") return {"10.0.0.5"};
        if (host == "loop.example") return {"127.0.0.1"};
        // One address that passes and one that does not, showing that a single inner address
        // refuses the host.
        if (host == "mixed.example") return {"93.184.215.14", "fd12::9"};
        failure = "host name not found: " + host;
        return {};
    };
    // gone.example is in the list but unknown to the resolver, which leads to NotResolved rather
    // than NotAllowed.
    const std::vector<std::string> allowed = {
        "https://buyer.example/ack/", "https://inner.example/ack/", "http://loop.example:18080/x/",
        "https://mixed.example/",     "http://127.0.0.1:18080/cobalt/", "http://10.0.0.5/ack/",
        "https://gone.example/"};
    PostTarget target;
    std::string reason;

    // The host's case is folded and the dot segment resolved, as the normal text below shows.
    ASSERT_EQ(checkPostTarget("https://Buyer.Example/ack/x/../list", allowed, target, reason, resolve),
              TargetCheck::Allowed)
        << reason;
    EXPECT_EQ(target.url.normalText(), "https://buyer.example/ack/list");
    // The resolver's addresses come back in the order the resolver gave them.
    EXPECT_EQ(target.addresses, (std::vector<std::string>{"93.184.215.14", "2606:2800:21f:cb07::6"}));

    // Each refused URL comes with a fragment its reason must contain. The %2e%2e case fails in the
    // normal form, before any comparison with the list. The last two carry a token in the query so
    // the test can show the reason never echoes it.
    const struct {
        const char* url;
        const char* reason;
    } refused[] = {
        {"https://inner.example/ack/1", "host inner.example resolves to 10.0.0.5, a private address"},
        {"http://loop.example:18080/x/1", "host loop.example resolves to 127.0.0.1, a loopback address"},
        {"https://mixed.example/1", "resolves to fd12::9, a private address"},
        {"http://127.0.0.1:18080/cobalt/%2e%2e/admin?token=s3cret", "may read as \"..\""},
        {"http://127.0.0.1:18080/admin?token=s3cret", "the URL on 127.0.0.1:18080 is outside the URLs allowed"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(checkPostTarget(c.url, allowed, target, reason, resolve), TargetCheck::NotAllowed) << c.url;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.find("s3cret"), std::string::npos) << reason;  // the URL itself is not repeated
        // Even a refusal leaves no addresses to connect to.
        EXPECT_TRUE(target.addresses.empty());
    }

    // Addresses that entries name literally: posted to as they are, without a look-up.
    lookups = 0;
    for (const char* url : {"http://127.0.0.1:18080/cobalt/ack", "http://10.0.0.5/ack/1"}) {
        ASSERT_EQ(checkPostTarget(url, allowed, target, reason, resolve), TargetCheck::Allowed) << reason;
        EXPECT_EQ(target.addresses, std::vector<std::string>{target.url.host});
    }
    // Zero look-ups shows the literal-address path never calls the resolver.
    EXPECT_EQ(lookups, 0);

    EXPECT_EQ(checkPostTarget("https://gone.example/x", allowed, target, reason, resolve), TargetCheck::NotResolved);
    // For NotResolved, the reason is the resolver's own failure text.
    EXPECT_EQ(reason, "host name not found: gone.example");
}

}  // namespace
}  // namespace qel
