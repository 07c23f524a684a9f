#include "platform/net/loopback.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(LoopbackTest, DecidedByTheAddressNotByHowTheTextBegins) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.255.3.4", true},
        {"localhost", true},
        {"LocalHost.", true},
        {"::1", true},
        {"[::1]", true},
        {"::ffff:127.0.0.1", true},
        {"[0:0:0:0:0:0:0:1]", true},
        // Names and look-alikes that are not loopback addresses.
        {"127.attacker.example", false},
        {"127.0.0.1.attacker.example", false},
        {"127.0.0.1:80", false},
        {"localhost.attacker.example", false},
        {"127.1", false},
        {"2130706433", false},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"::2", false},
        {"::ffff:10.0.0.1", false},
        {"", false},
        {"[]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace qel
