// Numbers for the gateway: amounts are written the same whatever the process's locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <locale>

#include "payment/payment_values.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::failureOf;

// Decimal commas in the process's locale change nothing the gateway sees.
struct CommaDecimals : std::numpunct<char> {
    // A numpunct with a decimal comma and a dot grouping every three digits. If amountText used
    // the locale, "1234567.25" would come out differently.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(PaymentNumbers, AmountsAreWrittenTheSameWhateverTheLocale) {
    // The comma locale is global only for the amountText cases and is restored straight after
    // them. The rounding and codeValue checks below run under the earlier locale.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    struct Case {
        double value;
        const char* text;
    } cases[] = {{12.5, "12.5"}, {10, "10"},    {139.16000000000003, "139.16"}, {1234567.25, "1234567.25"},
                 {0, "0"},       {-3.5, "-3.5"}};
    for (const auto& c : cases) EXPECT_EQ(amountText(c.value), c.text) << c.text;
    std::locale::global(before);

    struct Rounding {
        double value;
        int16_t decimals;
        double expected;
    } roundings[] = {{10.005, 2, 10},  {10.015, 2, 10.02}, {2.5, 0, 2},   {3.5, 0, 4},    {1.2345, 3, 1.234},
                     {99.995, 2, 100}, {-10.005, 2, -10},  {7.1, 2, 7.1}, {1200, 0, 1200}};
    for (const auto& r : roundings) EXPECT_EQ(roundAmount(r.value, r.decimals), r.expected) << r.value;

    EXPECT_TRUE(codeValue("").isNull());
    EXPECT_EQ(codeValue(" -1 "), Variant(-1));
    // failureOf yields a nonzero Number when the call raised.
    EXPECT_NE(failureOf([] { codeValue("SOK"); }).Number, 0);
    EXPECT_TRUE(codeValue("SOK", true).isNull());
}

}  // namespace
}  // namespace qel
