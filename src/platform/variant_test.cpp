/*
 * Tests the Variant conversions and the date and text helpers, mostly as tables of cases run in a
 * loop. A failure is checked by comparing test::failureNumberOf against an errnum code, with 0
 * where the call must succeed. Results are compared only for calls expected to succeed.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/failure.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

// Each row runs both toInt16 and toInt32 on one value, and expected applies only where the failure
// number is 0: 2147483647 passes int32 but overflows int16, and 32767.5 rounds to 32768 and
// overflows only int16.
TEST(VariantTest, IntegerConversionsRoundHalvesToEvenAndReportOverflow) {
    struct Case {
        Variant value;
        int64_t expected;  // the result of each conversion that does not fail
        int32_t int16Failure;
        int32_t int32Failure;
    };
    const Case cases[] = {
        {Variant(2.5), 2, 0, 0},
        {Variant(3.5), 4, 0, 0},
        {Variant(-2.5), -2, 0, 0},
        {Variant(-3.5), -4, 0, 0},
        {Variant(2.4999), 2, 0, 0},
        {Variant(-0.5), 0, 0, 0},
        {Variant("12"), 12, 0, 0},
        {Variant(" 7.5 "), 8, 0, 0},
        {Variant(32767), 32767, 0, 0},
        {Variant(32767.5), 32768, errnum::Overflow, 0},
        {Variant(-32768), -32768, 0, 0},
        {Variant(-32769), -32769, errnum::Overflow, 0},
        {Variant(2147483647LL), 2147483647, errnum::Overflow, 0},
        {Variant(2147483648LL), 0, errnum::Overflow, errnum::Overflow},
        {Variant("-2147483649"), 0, errnum::Overflow, errnum::Overflow},
        {Variant(true), 1, 0, 0},
        {Variant(), 0, 0, 0},
        {Variant("abc"), 0, errnum::TypeMismatch, errnum::TypeMismatch},
        {Variant(""), 0, errnum::TypeMismatch, errnum::TypeMismatch},
        {Variant("1x"), 0, errnum::TypeMismatch, errnum::TypeMismatch},
        {Variant::null(), 0, errnum::InvalidUseOfNull, errnum::InvalidUseOfNull},
    };
    for (const auto& c : cases) {
        // The label avoids toText for Null, which would raise.
        SCOPED_TRACE(c.value.isNull() ? std::string("Null") : c.value.toText());
        int16_t small = 0;
        int32_t medium = 0;
        EXPECT_EQ(test::failureNumberOf([&] { small = c.value.toInt16(); }), c.int16Failure);
        EXPECT_EQ(test::failureNumberOf([&] { medium = c.value.toInt32(); }), c.int32Failure);
        if (c.int16Failure == 0) {
            EXPECT_EQ(small, c.expected);
        }
        if (c.int32Failure == 0) {
            EXPECT_EQ(medium, c.expected);
        }
    }
    // 1e19 has no int64 value after rounding.
    EXPECT_EQ(test::failureNumberOf([] { Variant(1e19).toInt64(); }), errnum::Overflow);
    // INT64_MAX as text stays on the exact integer path instead of going through a double.
    EXPECT_EQ(Variant("9223372036854775807").toInt64(), INT64_MAX);
}

// Words in any case come first, then numbers: any non-zero number, 0.5 included, is true, and
// Empty is false.
TEST(VariantTest, TextToBoolean) {
    EXPECT_TRUE(Variant("TRUE").toBool());
    EXPECT_FALSE(Variant("False").toBool());
    EXPECT_FALSE(Variant("0").toBool());
    EXPECT_TRUE(Variant("2").toBool());
    EXPECT_TRUE(Variant("-1").toBool());
    EXPECT_FALSE(Variant().toBool());
    EXPECT_TRUE(Variant(0.5).toBool());
    EXPECT_EQ(test::failureNumberOf([] { Variant("yes").toBool(); }), errnum::TypeMismatch);
    EXPECT_EQ(test::failureNumberOf([] { Variant("").toBool(); }), errnum::TypeMismatch);
    EXPECT_EQ(test::failureNumberOf([] { Variant::null().toBool(); }), errnum::InvalidUseOfNull);
}

TEST(VariantTest, ToText) {
    EXPECT_EQ(Variant(7.5).toText(), "7.5");
    EXPECT_EQ(Variant(10.0).toText(), "10");
    EXPECT_EQ(Variant(0.1).toText(), "0.1");
    EXPECT_EQ(Variant(-2.25).toText(), "-2.25");
    // Doubles print with the shortest digits that round-trip, not with a fixed count.
    EXPECT_EQ(Variant(0.1 + 0.2).toText(), "0.30000000000000004");
    EXPECT_EQ(Variant(123456789012.0).toText(), "123456789012");
    // Negative zero must print as "0".
    EXPECT_EQ(Variant(-0.0).toText(), "0");
    EXPECT_EQ(Variant(42).toText(), "42");
    EXPECT_EQ(Variant(-9).toText(), "-9");
    EXPECT_EQ(Variant(true).toText(), "True");
    EXPECT_EQ(Variant().toText(), "");
    EXPECT_EQ(Variant(DateTime{2024, 2, 29, 7, 5, 9}).toText(), "2024-02-29 07:05:09");
    EXPECT_EQ(test::failureNumberOf([] { Variant::null().toText(); }), errnum::InvalidUseOfNull);
}

// textOrEmpty maps Empty and Null both to "", yet conversions of Null raise, and equality never
// mixes Empty with Null or one type with another.
TEST(VariantTest, NullAndEmptyRules) {
    EXPECT_EQ(textOrEmpty(Variant::null()), "");
    EXPECT_EQ(textOrEmpty(Variant()), "");
    EXPECT_EQ(textOrEmpty(Variant("  ab c ")), "ab c");
    EXPECT_EQ(textOrEmpty(Variant(3)), "3");
    EXPECT_EQ(Variant().toDouble(), 0);
    EXPECT_EQ(test::failureNumberOf([] { Variant::null().toDouble(); }), errnum::InvalidUseOfNull);
    EXPECT_EQ(test::failureNumberOf([] { Variant::null().toDate(); }), errnum::InvalidUseOfNull);

    EXPECT_TRUE(Variant() == Variant());
    EXPECT_TRUE(Variant::null() == Variant::null());
    EXPECT_FALSE(Variant() == Variant::null());
    EXPECT_FALSE(Variant(1) == Variant(1.0));
    EXPECT_FALSE(Variant("1") == Variant(1));
}

TEST(VariantTest, TextToDouble) {
    EXPECT_DOUBLE_EQ(Variant("  -12.5 ").toDouble(), -12.5);
    EXPECT_DOUBLE_EQ(Variant("+3").toDouble(), 3);
    EXPECT_DOUBLE_EQ(Variant("1e3").toDouble(), 1000);
    // Each text fails in parseNumber, through a character outside digits, signs, '.', 'e' and 'E',
    // through having no digit, or through a leftover tail.
    for (const char* bad : {"", ".", "-", "1.2.3x", "inf", "nan", "1,5", "0x10"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(test::failureNumberOf([&] { Variant(bad).toDouble(); }), errnum::TypeMismatch);
    }
}

TEST(VariantTest, DatesParseAndFormat) {
    const DateTime moment{2024, 3, 9, 14, 5, 7};
    EXPECT_EQ(DateTime::parse("2024-03-09 14:05:07"), moment);
    // Fractions of a second, after 'T' or after a blank, are accepted and dropped.
    EXPECT_EQ(DateTime::parse("2024-03-09T14:05:07.123"), moment);
    EXPECT_EQ(DateTime::parse("2024-03-09 14:05:07.5"), moment);
    EXPECT_EQ(DateTime::parse("2024-03-09"), (DateTime{2024, 3, 9}));
    // The rejects cover a short date, an impossible day, hour 24, missing seconds, a wrong
    // separator, a bare point and another date order.
    for (const char* bad : {"", "2024-3-9", "2024-02-30", "2024-03-09 24:00:00", "2024-03-09 14:05",
                            "2024-03-09X14:05:07", "2024-03-09 14:05:07.", "09/03/2024"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DateTime::parse(bad).has_value());
    }
    EXPECT_EQ(Variant("2024-03-09 14:05:07").toDate(), moment);
    EXPECT_EQ(test::failureNumberOf([] { Variant("tomorrow").toDate(); }), errnum::TypeMismatch);

    EXPECT_EQ(moment.iso(), "2024-03-09 14:05:07");
    EXPECT_EQ(formatDate(moment, "yyyymmdd"), "20240309");
    EXPECT_EQ(formatDate(moment, "mm/dd/yyyy"), "03/09/2024");
    EXPECT_EQ(formatDate(moment, "yyyymmddhhmmss"), "20240309140507");
    // A pattern outside the three known ones fails with InvalidCall.
    EXPECT_EQ(test::failureNumberOf([&] { formatDate(moment, "dd.mm.yyyy"); }), errnum::InvalidCall);
}

TEST(VariantTest, HoursBetweenCountsClockHourBoundaries) {
    struct Case {
        DateTime from, to;
        int64_t hours;
    };
    // The rows cross a day end, a leap day (Feb 28 to Mar 1 2024 is 48 hours) and a year end, and
    // one goes backwards.
    const Case cases[] = {
        {{2024, 1, 1, 10, 59, 0}, {2024, 1, 1, 11, 1, 0}, 1},
        {{2024, 1, 1, 10, 0, 0}, {2024, 1, 1, 10, 59, 59}, 0},
        {{2024, 1, 1, 23, 30, 0}, {2024, 1, 2, 0, 10, 0}, 1},
        {{2024, 2, 28, 12, 0, 0}, {2024, 3, 1, 12, 0, 0}, 48},
        {{2023, 12, 31, 23, 0, 0}, {2024, 1, 1, 1, 0, 0}, 2},
        {{2024, 1, 2, 5, 0, 0}, {2024, 1, 1, 5, 0, 0}, -24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.iso() + " -> " + c.to.iso());
        EXPECT_EQ(hoursBetween(c.from, c.to), c.hours);
    }
}

TEST(VariantTest, TextHelpers) {
    EXPECT_EQ(trim("  a b  "), "a b");
    EXPECT_EQ(trim("\ta "), "\ta");  // only spaces are blanks
    EXPECT_EQ(trim("   "), "");
    // Each single quote is doubled, as SQL string literals need.
    EXPECT_EQ(replaceAll("O'Neil''s", "'", "''"), "O''Neil''''s");
    EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(toUpper("abC1"), "ABC1");
    EXPECT_EQ(toLower("AbC1"), "abc1");
}

}  // namespace
}  // namespace qel
