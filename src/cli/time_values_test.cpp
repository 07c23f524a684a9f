// Durations, points in time and order names in log texts, as an operator types and reads them.
#include "cli/time_values.h"

#include <gtest/gtest.h>

#include "cli/log_filter.h"

namespace qel::cli {
namespace {

TEST(TimeValuesTest, Durations) {
    // A value of -1 marks text that must not parse; the rest give seconds, for example "2d" is 2 ×
    // 86400 = 172800.
    const std::pair<const char*, long> cases[] = {
        {"90", 90},    {"30s", 30}, {"5m", 300}, {"1h", 3600}, {"2d", 172800},  // good
        {"0", -1},     {"0s", -1},  {"", -1},    {"-5", -1},   {"5x", -1},
        {"1.5m", -1},  {"m", -1},   {"5 m", -1}, {"5M", -1},   {"99999999999999999999", -1},
        {"4000d", -1},
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parseDuration(text);
        if (seconds < 0) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->count(), seconds);
        }
    }
}

TEST(TimeValuesTest, PointsAreLocalTimesOrTimesBackFromNow) {
    std::tm parts{};
    parts.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 11 is December.
    parts.tm_mon = 11;
    parts.tm_mday = 12;
    parts.tm_hour = 20;
    parts.tm_min = 30;
    parts.tm_isdst = -1;
    const std::time_t evening = std::mktime(&parts);
    // now is two hours after the evening, so "2h" lands exactly on it.
    const std::time_t now = evening + 7200;
    EXPECT_EQ(parseTimePoint("2026-12-12 20:30", now), evening);
    EXPECT_EQ(parseTimePoint("2026-12-12 20:30:00", now), evening);
    EXPECT_EQ(parseTimePoint("2026-12-12T20:30:00", now), evening);
    // A bare date means midnight, 20 h 30 min before the evening.
    EXPECT_EQ(parseTimePoint("2026-12-12", now), evening - (20 * 3600 + 30 * 60));
    EXPECT_EQ(parseTimePoint("2h", now), evening);
    EXPECT_EQ(parseTimePoint("3d", now), now - 3 * 86400);
    // Covers a word, an out-of-range month, day and hour, a different date order, and the empty
    // string.
    for (const char* bad : {"yesterday", "2026-13-01", "2026-02-30", "2026-12-12 25:00", "12/12/2026", ""})
        EXPECT_FALSE(parseTimePoint(bad, now).has_value()) << bad;
    EXPECT_EQ(localDateTime(evening).iso(), "2026-12-12 20:30:00");
}

TEST(TimeValuesTest, AnOrderIsNamedOnlyAsAWordOfItsOwn) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"Order export failed for OrderID: W1001", "W1001", true},
        {"order_id=W1001&x", "W1001", true},
        {"'W1001'", "W1001", true},
        {"W10010 and W21001", "W1001", false},
        {"W1001", "W1001", true},
        {"xW1001", "W1001", false},
        {"W1001-2", "W1001", false},
        {"anything", "", false},
    };
    // An order counts only as a whole word: a longer id, a leading letter or a "-2" suffix does
    // not name it, and an empty order never matches.
    for (const auto& [text, order, named] : cases) EXPECT_EQ(namesOrder(text, order), named) << text;
}

}  // namespace
}  // namespace qel::cli
