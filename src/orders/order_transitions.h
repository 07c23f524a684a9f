// The moves of an order from one status to the next, one named function per move. Each update
// names the status it moves from in its WHERE clause, so an order that another run moved in the
// meantime is left as it is (the caller sees it in the count of changed rows).
//
// Rules:
// - The functions run on the caller's connection and inside the caller's transaction; they
//   raise on a database failure and log nothing: the step that calls them knows what to say.
// - Statements whose text must stay the same across calls (prepared once, run per order, or run
//   per slice of ids) take the ids as a list that the caller keeps at one length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/order_status.h"
#include "platform/db/connection.h"
#include "platform/variant.h"

namespace qel {

// --- Export: new -> exported (and the order takes the definition's BIS when `bisid` is given) ---

// Marks the listed orders that are still new; gives the ids it marked (RETURNING ORDERID).
Recordset markExported(Connection& connection, const std::vector<Variant>& orderIds,
                       const std::optional<Variant>& bisid);
// Marks one order if it is still new; the number of rows changed (0 or 1).
int64_t markOneExported(Connection& connection, const std::string& orderId, const std::optional<Variant>& bisid);
// Of the listed orders, those still new (ORDERID rows).
Recordset stillWaitingForExport(Connection& connection, const std::vector<Variant>& orderIds);

// --- Confirmation: exported -> awaiting acknowledgement, in fulfilment or confirmed ---

// The status a confirmed order moves to: a card order goes into fulfilment, a requisition order
// (one with an acknowledgement URL) waits for its acknowledgement, any other is confirmed.
OrderStatus statusAfterConfirmation(const Variant& paymentMethod, const Variant& acknowledgementUrl);
// Prepared once per import: moves an exported order to its next status with its sales order.
Command prepareConfirmedMark(Connection& connection);
// 1 when the order was exported and is now confirmed, 0 when it no longer waited.
int64_t markConfirmed(Command& prepared, const std::string& orderId, OrderStatus next,
                      const std::string& salesOrderNr);

// --- Fulfilment: in fulfilment -> fulfilled (see ordersReadyToFulfil) ---

// Prepared once per pass: moves one order in fulfilment to fulfilled.
Command prepareFulfilledMark(Connection& connection);
int64_t markFulfilled(Command& prepared, const std::string& orderId);

}  // namespace qel
