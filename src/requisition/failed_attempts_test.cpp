// The wrong-token table on its own: the lock-out after five, the bound that evicts the address
// idle longest (never all of them), and the reports at most once a minute.
#include "requisition/failed_attempts.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(FailedAttemptsTest, LocksAnAddressOutAfterFiveAndEvictsOnlyTheOldest) {
    FailedAttempts attempts(3);
    for (int i = 0; i < 4; ++i) attempts.failed("10.0.0.1");
    EXPECT_EQ(attempts.waitSeconds("10.0.0.1"), 0);
    attempts.failed("10.0.0.1");
    EXPECT_GT(attempts.waitSeconds("10.0.0.1"), 0);

    for (int i = 0; i < 5; ++i) attempts.failed("10.0.0.2");
    attempts.failed("10.0.0.3");
    attempts.failed("10.0.0.1");  // .1 and .2 seen again: .3 is idle longest
    attempts.failed("10.0.0.2");
    attempts.failed("10.0.0.4");  // a fourth address: .3 makes room
    EXPECT_EQ(attempts.addresses(), 3u);
    EXPECT_GT(attempts.waitSeconds("10.0.0.1"), 0);
    EXPECT_GT(attempts.waitSeconds("10.0.0.2"), 0);
    for (int i = 0; i < 100; ++i) attempts.failed("192.168.0." + std::to_string(i));
    EXPECT_EQ(attempts.addresses(), 3u);
}

TEST(FailedAttemptsTest, ReportsTheFirstRefusalThenAtMostOnceAMinute) {
    FailedAttempts attempts;
    EXPECT_EQ(attempts.reportDue("10.0.0.1"), std::optional<int64_t>(1));
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(attempts.reportDue("10.0.0.1"));
    EXPECT_EQ(attempts.reportDue("10.0.0.2"), std::optional<int64_t>(1));  // each address its own
}

}  // namespace
}  // namespace qel
