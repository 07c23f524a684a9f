/*
 * Checks the status conversions with tables of cases. Each case pairs an input field or text with
 * the expected enum values and labels, and one loop checks every conversion for it. Each pass
 * traces the input, so a failure names the case. The cases cover every known number of both enums,
 * numbers stored as text or as whole doubles, and out-of-range, fractional, named, empty and null
 * fields. Further tables cover the name-or-number parser and the credit-card payment test.
 */
#include "lib/order_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qel {
namespace {

// How database fields read as statuses and payment methods, and how people see them.
TEST(OrderStatusTest, FieldsReadAsStatusesAndLabels) {
    // Line statuses stop at 4, so the order numbers 5 to 8 give no line status and a line label of
    // the bare number.
    struct Case {
        Variant field;
        std::optional<OrderStatus> order;
        std::optional<LineStatus> line;
        std::string orderLabel;
        std::string lineLabel;
    };
    const Case cases[] = {
        {Variant(0), OrderStatus::New, LineStatus::AwaitingAllocation, "0 new", "0 awaiting-allocation"},
        {Variant(1), OrderStatus::Exported, LineStatus::Allocated, "1 exported", "1 allocated"},
        {Variant(2), OrderStatus::AwaitingAcknowledgement, LineStatus::Captured, "2 awaiting-ack",
         "2 captured"},
        {Variant(3), OrderStatus::Acknowledged, LineStatus::Billed, "3 acknowledged", "3 billed"},
        {Variant(4), OrderStatus::InFulfilment, LineStatus::CaptureRefused, "4 in-fulfilment",
         "4 capture-refused"},
        {Variant(5), OrderStatus::Fulfilled, std::nullopt, "5 fulfilled", "5"},
        {Variant(6), OrderStatus::Confirmed, std::nullopt, "6 confirmed", "6"},
        {Variant(7), OrderStatus::ReauthorizationRefused, std::nullopt, "7 reauth-refused", "7"},
        {Variant(8), OrderStatus::CaptureRefused, std::nullopt, "8 capture-refused", "8"},
        // Stored as text or as a whole double, a number is still the status.
        {Variant("4"), OrderStatus::InFulfilment, LineStatus::CaptureRefused, "4 in-fulfilment",
         "4 capture-refused"},
        {Variant(6.0), OrderStatus::Confirmed, std::nullopt, "6 confirmed", "6"},
        // Unknown numbers, fractions, text and null are no status: never a guessed one.
        {Variant(9), std::nullopt, std::nullopt, "9", "9"},
        {Variant(-1), std::nullopt, std::nullopt, "-1", "-1"},
        {Variant(1.5), std::nullopt, std::nullopt, "1.5", "1.5"},
        {Variant("new"), std::nullopt, std::nullopt, "new", "new"},
        {Variant(""), std::nullopt, std::nullopt, "", ""},
        {Variant::null(), std::nullopt, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        // A null field is traced by the word null instead of its text.
        SCOPED_TRACE(c.field.isNull() ? std::string("null") : c.field.toText());
        EXPECT_EQ(orderStatusOf(c.field), c.order);
        EXPECT_EQ(lineStatusOf(c.field), c.line);
        EXPECT_EQ(orderStatusLabel(c.field), c.orderLabel);
        EXPECT_EQ(lineStatusLabel(c.field), c.lineLabel);
    }
}

TEST(OrderStatusTest, PeopleNameAStatusByNumberOrName) {
    struct Case {
        const char* text;
        std::optional<OrderStatus> status;
    };
    // Names must match exactly: the capitalised name, the number with a leading space, 9 and the
    // empty text are all refused.
    for (const auto& c :
         {Case{"in-fulfilment", OrderStatus::InFulfilment}, Case{"4", OrderStatus::InFulfilment},
          Case{"new", OrderStatus::New}, Case{"capture-refused", OrderStatus::CaptureRefused},
          Case{"In-Fulfilment", std::nullopt}, Case{"9", std::nullopt}, Case{"", std::nullopt},
          Case{" 4", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(orderStatusFromText(c.text), c.status);
    }
    // statusName gives the bare name, without the number that the labels put in front.
    EXPECT_EQ(statusName(OrderStatus::AwaitingAcknowledgement), "awaiting-ack");
    EXPECT_EQ(statusName(LineStatus::Billed), "billed");
}

TEST(OrderStatusTest, CreditCardPaymentIsTheNumberTwoInAnyForm) {
    struct Case {
        Variant field;
        bool creditCard;
        std::string label;
    };
    // A value counts as credit card only when it is the whole number 2; 2.5 and "2x" do not.
    // Variant::null(), Variant() and "" all give false and the empty label.
    const Case cases[] = {
        {Variant(2), true, "2 credit-card"},   {Variant(2.0), true, "2 credit-card"},
        {Variant("2"), true, "2 credit-card"}, {Variant(1), false, "1"},
        {Variant(2.5), false, "2.5"},          {Variant("2x"), false, "2x"},
        {Variant("card"), false, "card"},      {Variant(""), false, ""},
        {Variant::null(), false, ""},          {Variant(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.isNull() ? std::string("null") : c.field.toText());
        EXPECT_EQ(isCreditCardPayment(c.field), c.creditCard);
        EXPECT_EQ(paymentMethodLabel(c.field), c.label);
    }
}

}  // namespace
}  // namespace qel
