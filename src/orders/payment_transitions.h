// The orders' and lines' moves through the payment: which orders wait to be charged, the lines a
// charge takes, and the newest successful authorisation a charge or a renewal starts from.
//
// Rules:
// - An order waits to be charged while it has lines in the selection linesReadyToCharge
//   (order_selections.h); the lines a charge takes are those lines. Orders with a payment of unknown outcome are found through
//   their open intents (payment/payment_intent.h), not here.
// - The authorisation rows (AUTHORIZATIONLOG joined with the order and its lines, one row per
//   line, in line order) come from the order's newest successful authorisation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process/clock.h"
#include "platform/db/connection.h"

namespace qel {

// The orders in fulfilment with lines ready to be charged, by order id.
std::vector<std::string> ordersReadyToCharge(Connection& connection);
// The order's lines ready to be charged, each with the newest successful authorisation.
Recordset linesToCharge(Connection& connection, const std::string& orderId);
// The order's lines with its newest successful authorisation; with `uncapturedOnly`, only while
// the order is in fulfilment and only its lines not yet captured (what a renewal covers).
Recordset newestAuthorizationLines(Connection& connection, const std::string& orderId, bool uncapturedOnly);
// Marks the order's capture refused (inside the caller's transaction, beside the capture's log row).
void markCaptureRefused(Connection& connection, const std::string& orderId);
// Why one order cannot be charged now, or "" when it has lines ready to be charged (or `waitsAnyway`,
// a payment of unknown outcome to resolve): "no order X", or its status and how many lines wait.
std::string nothingToCharge(Connection& connection, const std::string& orderId, bool waitsAnyway);
// When the order's newest successful authorisation was asked for; nullopt when it has none.
std::optional<DateTime> newestAuthorizationTime(Connection& connection, const std::string& orderId);

}  // namespace qel
