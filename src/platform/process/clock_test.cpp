/*
 * Checks that a ScopedClock fixes now(), that a nested one restores the outer value when it ends,
 * that set() moves the time, and that the real clock is back once the last clock ends.
 */
#include "platform/process/clock.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(ClockTest, ScopedClockFixesTheTimeAndRestoresIt) {
    const DateTime fixed{2024, 5, 6, 7, 8, 9};
    {
        ScopedClock clock(fixed);
        EXPECT_EQ(now(), fixed);
        {
            ScopedClock later(DateTime{2025, 1, 1});
            EXPECT_EQ(now().year, 2025);
        }
        EXPECT_EQ(now(), fixed);
        clock.set(DateTime{2024, 5, 6, 9, 0, 0});
        EXPECT_EQ(hoursBetween(fixed, now()), 2);
    }
    EXPECT_GE(now().year, 2024);
    EXPECT_TRUE(DateTime::parse(now().iso()).has_value());
}

}  // namespace
}  // namespace qel
