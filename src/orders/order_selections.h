// What waits for each step of the order process, as one named selection per step: the step
// selects its work with it and the dry run (`qelorder cycle --dry-run`) counts with the same
// selection, so the plan cannot say something other than what the step then does.
//
// Rules:
// - A selection is SQL text plus its parameters; the status values go in as parameters, named by
//   OrderStatus and LineStatus (lib/order_status.h), never as numbers in the text.
// - `from` starts at the table list ("ORDERHEADER a WHERE …", "ORDERHEADER INNER JOIN ORDERLINE
//   … WHERE …"); select() and countOf() put the columns and the order in front and behind it.
// - Selections over lines count lines (one row per ORDERLINE); over orders, orders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/order_status.h"
#include "platform/db/connection.h"
#include "platform/variant.h"

namespace qel {

struct OrderSelection {
    std::string from;  // "ORDERHEADER WHERE ORDERSTATUS = ?", without SELECT and ORDER BY
    std::vector<Variant> params;
    std::string unit = "orders";  // what one row is: "orders" or "lines"
};

// Submitted orders, waiting for their export (status new), of every BIS.
OrderSelection ordersWaitingForExport();
// The same for one export-file definition: its own orders and those without a BIS yet.
OrderSelection ordersWaitingForExport(int32_t bisid);
// Confirmed requisition orders whose acknowledgement to the buying organisation is pending.
OrderSelection ordersWaitingForAcknowledgement();
// Lines of confirmed card orders known at the backend (a sales order number), not allocated yet.
OrderSelection linesWaitingForAllocation();
// Allocated lines of card orders in fulfilment: ready to be charged.
OrderSelection linesReadyToCharge();
// Captured lines of card orders in fulfilment: their billing step goes to the backend.
OrderSelection linesWaitingForBillingReport();
// Card orders in fulfilment without a line still open (every line billed or refused).
OrderSelection ordersReadyToFulfil();

// "SELECT <columns> FROM <from> [ORDER BY <orderBy>]".
std::string selectText(const OrderSelection& selection, const std::string& columns,
                       const std::string& orderBy = "");
Recordset select(Connection& connection, const OrderSelection& selection, const std::string& columns,
                 const std::string& orderBy = "");
// The number of rows the selection holds now.
int64_t countOf(Connection& connection, const OrderSelection& selection);
int64_t countOf(const std::string& connectionString, const OrderSelection& selection);

}  // namespace qel
