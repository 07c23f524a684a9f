/*
 * Turns status and payment-method fields into the enums and names declared in the header. Each
 * field first goes through wholeNumberOf, which accepts numbers and numeric text but only whole
 * values. statusOf then checks that number against a name table, and labelOf turns a known status
 * into "number name" text or falls back to the field's own text. The enum is used directly as an
 * index into the tables, so each table's order must match its enum's numbers.
 */
#include "lib/order_status.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qel {
namespace {

// Entry k is the name of the status with number k. A new status needs its entry at the same
// position, or statusName's at() throws std::out_of_range.
constexpr std::array<std::string_view, 9> kOrderNames = {"new",          "exported",       "awaiting-ack",
                                                         "acknowledged", "in-fulfilment",  "fulfilled",
                                                         "confirmed",    "reauth-refused", "capture-refused"};
constexpr std::array<std::string_view, 5> kLineNames = {"awaiting-allocation", "allocated", "captured",
                                                        "billed", "capture-refused"};

// The whole number a status field holds, or nullopt for null, empty, text that is no number
// and fractions.
std::optional<int64_t> wholeNumberOf(const Variant& field) {
    if (field.isNull() || field.isEmpty()) return std::nullopt;
    double value = 0;
    if (field.isNumeric()) {
        value = field.toDouble();
    } else {
        // Text that is no number is simply no status, so it is parsed here without raising.
        const std::string text = field.toText();
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        // strtod must consume the whole text, so "2x" gives nullopt. Empty text is checked
        // separately because strtod then stops at the start, which is also the end, and would
        // yield 0.
        if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
    }
    std::optional<int64_t> result;
    // Only finite whole values below 1e15 in magnitude become a number. So 1.5, infinity and NaN
    // give nullopt, and the cast to int64_t cannot overflow.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        result = static_cast<int64_t>(value);
    return result;
}

template <class Status, size_t N>
std::optional<Status> statusOf(const Variant& field, const std::array<std::string_view, N>& names) {
    std::optional<int64_t> number = wholeNumberOf(field);
    // Negative numbers and numbers past the table are no status, e.g. 9 for orders or 5 for lines.
    if (!number || *number < 0 || *number >= static_cast<int64_t>(names.size())) return std::nullopt;
    return static_cast<Status>(*number);
}

template <class Status, size_t N>
std::string labelOf(const Variant& field, const std::array<std::string_view, N>& names) {
    std::optional<Status> status = statusOf<Status>(field, names);
    // An unknown value shows as the field's own text, e.g. "9" or "1.5", and null shows as "".
    if (!status) return field.isNull() ? std::string() : field.toText();
    // For 4 on the order table this gives "4 in-fulfilment".
    return std::to_string(static_cast<int>(*status)) + " " + std::string(names[static_cast<size_t>(*status)]);
}

}  // namespace

std::string_view statusName(OrderStatus status) {
    return kOrderNames.at(static_cast<size_t>(status));
}
std::string_view statusName(LineStatus status) {
    return kLineNames.at(static_cast<size_t>(status));
}

std::optional<OrderStatus> orderStatusOf(const Variant& field) {
    return statusOf<OrderStatus>(field, kOrderNames);
}
std::optional<LineStatus> lineStatusOf(const Variant& field) {
    return statusOf<LineStatus>(field, kLineNames);
}

std::string orderStatusLabel(const Variant& field) {
    return labelOf<OrderStatus>(field, kOrderNames);
}
std::string lineStatusLabel(const Variant& field) {
    return labelOf<LineStatus>(field, kLineNames);
}

// A short name matches exactly, case included, and a number matches only as std::to_string writes
// it. So "4" matches, but " 4", "04" and "In-Fulfilment" do not.
std::optional<OrderStatus> orderStatusFromText(std::string_view text) {
    for (size_t k = 0; k < kOrderNames.size(); ++k)
        if (kOrderNames[k] == text || std::to_string(k) == text) return static_cast<OrderStatus>(k);
    return std::nullopt;
}

bool isCreditCardPayment(const Variant& paymentMethod) {
    std::optional<int64_t> number = wholeNumberOf(paymentMethod);
    // 2, 2.0 and "2" all arrive here as 2. Fractions, other text and null give no number and so
    // false.
    return number && *number == kCreditCardPaymentMethod;
}

std::string paymentMethodLabel(const Variant& paymentMethod) {
    // Null and empty are caught before the credit-card test, so they label as "" rather than as
    // their text.
    if (paymentMethod.isNull() || paymentMethod.isEmpty()) return "";
    if (isCreditCardPayment(paymentMethod)) return "2 credit-card";
    return paymentMethod.toText();
}

}  // namespace qel
