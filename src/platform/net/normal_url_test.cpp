#include "platform/net/normal_url.h"

#include <gtest/gtest.h>

#include "platform/net/host_addresses.h"

namespace qel {
namespace {

// Spellings of one address come out as one text; the tricks that would let a server read
// another path than the one compared are refused with a reason.
TEST(NormalUrlTest, SpellingsOfOneAddressBecomeOneText) {
    const struct {
        const char* url;
        const char* normal;
    } cases[] = {
        {"HTTP://Buyer.Example:80/Ack", "http://buyer.example/Ack"},          // scheme, host case; path keeps its case
        {"https://buyer.example:443", "https://buyer.example/"},              // default port, empty path
        {"http://buyer.example:/ack", "http://buyer.example/ack"},            // empty port is the default
        {"http://buyer.example:08080/ack", "http://buyer.example:8080/ack"},  // leading zeros
        {"https://buyer.example:80/ack", "https://buyer.example:80/ack"},     // 80 is no default for https
        {"http://buyer.example./ack", "http://buyer.example/ack"},            // the root's dot
        {"http://h/cobalt/../admin/accept", "http://h/admin/accept"},
        {"http://h/cobalt/./x/.", "http://h/cobalt/x/"},
        {"http://h/a/b/..", "http://h/a/"},
        {"http://h/../../x", "http://h/x"},
        {"http://h/%7Ecobalt/%41ck", "http://h/~cobalt/Ack"},                 // unreserved decoded
        {"http://h/a%3ab%c3%a9", "http://h/a%3Ab%C3%A9"},                     // the others upper-cased
        {"http://h/a?x=%7e&y=%2f/..", "http://h/a?x=~&y=%2F/.."},             // a query is not a path
        {"http://[2001:DB8:0:0::1]:8080/x", "http://[2001:db8::1]:8080/x"},
        {"http://[::1]/x", "http://[::1]/x"},
        {"http://127.0.0.1:18080/cobalt/", "http://127.0.0.1:18080/cobalt/"},
    };
    for (const auto& c : cases) {
        NormalUrl normal;
        EXPECT_EQ(normaliseUrl(c.url, normal), "") << c.url;
        EXPECT_EQ(normal.normalText(), c.normal) << c.url;
    }
    NormalUrl v6;
    ASSERT_EQ(normaliseUrl("http://[::1]:8080/", v6), "");
    EXPECT_TRUE(v6.hostIsAddress);
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.hostAndPort(), "[::1]:8080");
}

TEST(NormalUrlTest, TricksAndOtherSchemesAreRefusedWithTheReason) {
    const struct {
        const char* url;
        const char* reason;
    } cases[] = {
        {"http://h/cobalt/%2e%2e/admin/accept", "may read as \"..\""},
        {"http://h/cobalt/.%2E/admin", "may read as \"..\""},
        {"http://h/cobalt/%2e/x", "may read as \".\""},
        {"http://h/cobalt/..;x/admin", "may read as \"..\""},
        {"http://h/cobalt%2f..%2fadmin", "encoded slash"},
        {"http://h/cobalt%2F..", "encoded slash"},
        {"http://h/cobalt%5c..%5cadmin", "encoded slash or backslash"},
        {"http://h/cobalt\\..\\admin", "backslash"},
        {"http://h/a%zz", "two hex digits"},
        {"http://h/a%4", "two hex digits"},
        {"http://user:secret@h/ack", "user information"},
        {"http://127.0.0.1:18080@10.0.0.7/cobalt/", "user information"},
        {"http://h/ack#top", "fragment"},
        {"ftp://h/ack", "scheme other than http"},
        {"file:///etc/passwd", "scheme other than http"},
        {"//h/ack", "absolute http"},
        {"http:///ack", "no host"},
        {"http://h:0/", "port outside"},
        {"http://h:65536/", "port outside"},
        {"http://h:8o/", "not a number"},
        {"http://127.1/", "four decimal numbers"},
        {"http://2130706433/", "four decimal numbers"},
        {"http://0x7f.0.0.1/", "four decimal numbers"},
        {"http://[fe80::1%25eth0]/", "zone id"},
        {"http://[::1/", "closing"},
        {"http://[::1]x/", "after the IPv6 address"},
        {"http://a..b/", "empty or overlong label"},
        {"http://h%2eexample/", "in the host"},
        {"http://h/a b", "blanks"},
        {"http://h/ack\n", "control characters"},
        {"http://h/caf\xc3\xa9", "outside ASCII"},
        {"http://h/a<b>", "must percent-encode"},
    };
    for (const auto& c : cases) {
        NormalUrl normal;
        const std::string reason = normaliseUrl(c.url, normal);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.url << ": " << reason;
    }
}

// Paths compare by whole segments, on the same scheme, host and port.
TEST(NormalUrlTest, AUrlLiesWithinABaseByWholeSegments) {
    const struct {
        const char* url;
        const char* base;
        bool within;
    } cases[] = {
        {"http://h/cobalt", "http://h/cobalt", true},
        {"http://h/cobalt/ack", "http://h/cobalt", true},
        {"http://h/cobalt/", "http://h/cobalt", true},
        {"http://h/cobalt", "http://h/cobalt/", true},
        {"http://h/cobalt/ack?x=1", "http://h/cobalt/", true},
        {"http://h/cobaltx", "http://h/cobalt", false},
        {"http://h/cobaltx", "http://h/cobalt/", false},
        {"http://h/cobalt/../admin/accept", "http://h/cobalt/", false},
        {"http://h/COBALT/ack", "http://h/cobalt/", false},
        {"http://h/%63obalt/ack", "http://h/cobalt/", true},
        {"http://h/anything", "http://h/", true},
        {"http://h/anything", "http://h", true},
        {"http://H:80/cobalt/ack", "http://h/cobalt/", true},
        {"https://h/cobalt/ack", "http://h/cobalt/", false},
        {"http://h:8080/cobalt/ack", "http://h/cobalt/", false},
        {"http://h.evil/cobalt/ack", "http://h/cobalt/", false},
        {"http://[::1]:8080/x/y", "http://[0:0::1]:8080/x", true},
    };
    for (const auto& c : cases) {
        NormalUrl url;
        NormalUrl base;
        ASSERT_EQ(normaliseUrl(c.url, url), "") << c.url;
        ASSERT_EQ(normaliseUrl(c.base, base), "") << c.base;
        EXPECT_EQ(urlWithin(url, base), c.within) << c.url << " within " << c.base;
    }
}

TEST(HostAddressesTest, OnlyGloballyReachableAddressesHaveNoScope) {
    const struct {
        const char* address;
        const char* scope;
    } cases[] = {
        {"93.184.215.14", ""},         {"2606:2800:21f:cb07::1", ""},
        {"127.0.0.1", "loopback"},     {"127.8.9.10", "loopback"},
        {"::1", "loopback"},           {"::ffff:127.0.0.1", "loopback"},
        {"10.0.0.5", "private"},       {"172.16.0.1", "private"},
        {"172.31.255.255", "private"}, {"172.32.0.1", ""},
        {"192.168.1.1", "private"},    {"fd00::1", "private"},
        {"fc00::1", "private"},        {"::ffff:10.0.0.5", "private"},
        {"169.254.169.254", "link-local"}, {"fe80::1", "link-local"},
        {"0.0.0.0", "unspecified"},    {"::", "unspecified"},
        {"100.64.0.1", "shared"},      {"224.0.0.1", "multicast"},
        {"ff02::1", "multicast"},      {"192.0.2.1", "documentation"},
        {"2001:db8::1", "documentation"}, {"255.255.255.255", "reserved"},
        {"64:ff9b::a00:5", "private"}, {"2002:c0a8:101::1", "private"},
        {"2001::1", "reserved"},       {"buyer.example", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(addressScope(c.address), c.scope) << c.address;
}

TEST(HostAddressesTest, TheSystemResolverAnswersAddressesAndATestMayReplaceIt) {
    std::string failure;
    const auto loopback = resolveHostAddresses("127.0.0.1", failure);
    EXPECT_EQ(loopback, std::vector<std::string>{"127.0.0.1"}) << failure;
    {
        ScopedHostResolver resolver([](const std::string& host, std::string& why) -> std::vector<std::string> {
            if (host == "buyer.test") return {"10.0.0.5"};
            why = "host name not found: " + host;
            return {};
        });
        EXPECT_EQ(resolveHostAddresses("buyer.test", failure), std::vector<std::string>{"10.0.0.5"});
        EXPECT_TRUE(resolveHostAddresses("other.test", failure).empty());
        EXPECT_EQ(failure, "host name not found: other.test");
    }
    EXPECT_EQ(resolveHostAddresses("127.0.0.1", failure), std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace qel
