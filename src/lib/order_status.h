// The status values an order and its lines move through, and the web payment method that
// decides a confirmed order's way. The database stores the numbers; code names them here and
// nowhere else (SQL text may still hold a number where a statement compares with a constant).
//
// Rules:
// - Convert a database field with orderStatusOf()/lineStatusOf(); an unknown number gives
//   nullopt, never a guessed value.
// - A payment method is a credit-card order exactly when isCreditCardPayment() says so: the
//   field holds a number equal to 2 (2, 2.0 or "2"); null, empty and other values do not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace qel {

enum class OrderStatus : int16_t {
    New = 0,                      // submitted, waiting for export
    Exported = 1,                 // exported, waiting for confirmation
    AwaitingAcknowledgement = 2,  // confirmed, acknowledgement to the buying organisation pending
    Acknowledged = 3,
    InFulfilment = 4,  // confirmed credit-card order in fulfilment
    Fulfilled = 5,
    Confirmed = 6,  // confirmed, nothing further to do
    ReauthorizationRefused = 7,
    CaptureRefused = 8,
};

enum class LineStatus : int16_t {
    AwaitingAllocation = 0,
    Allocated = 1,  // ready to be charged
    Captured = 2,
    Billed = 3,  // the billing step has been passed to the backend
    CaptureRefused = 4,
};

// The web payment method of credit-card orders.
inline constexpr int32_t kCreditCardPaymentMethod = 2;

constexpr int16_t toNumber(OrderStatus status) {
    return static_cast<int16_t>(status);
}
constexpr int16_t toNumber(LineStatus status) {
    return static_cast<int16_t>(status);
}

// Short names for people: "new", "exported", "awaiting-ack", …
std::string_view statusName(OrderStatus status);
std::string_view statusName(LineStatus status);
// "4 in-fulfilment" for a known number, the bare number otherwise.
std::string orderStatusLabel(const Variant& field);
std::string lineStatusLabel(const Variant& field);

std::optional<OrderStatus> orderStatusOf(const Variant& field);
std::optional<LineStatus> lineStatusOf(const Variant& field);
// Parses a status given by a person: a number or a short name.
std::optional<OrderStatus> orderStatusFromText(std::string_view text);

bool isCreditCardPayment(const Variant& paymentMethod);
// "credit-card" for 2, the bare value otherwise ("" for null).
std::string paymentMethodLabel(const Variant& paymentMethod);

}  // namespace qel
