/*
 * Reads the orders and lines waiting for allocation or for the billing step, and moves single
 * lines with prepared updates. Each mark object prepares its statements once on the caller's
 * connection and runs them per line; every update names the status the move starts from, so a line
 * already moved is left alone.
 */
#include "orders/backend_transitions.h"

#include "lib/order_status.h"
#include "orders/order_claims.h"

namespace qel {

namespace {

const Variant kAwaitingAllocation(toNumber(LineStatus::AwaitingAllocation));
const Variant kAllocated(toNumber(LineStatus::Allocated));
const Variant kCaptured(toNumber(LineStatus::Captured));
const Variant kBilled(toNumber(LineStatus::Billed));

// Sorting by order then line number keeps each order's lines together and in line order.
constexpr const char* kLineOrder = "ORDERLINE.ORDERID, ORDERLINE.LINENR";

}  // namespace

std::vector<std::string> ordersAwaitingAllocation(Connection& connection) {
    return orderIdsOf(connection, linesWaitingForAllocation());
}

Recordset linesAwaitingAllocation(Connection& connection, const std::vector<std::string>& orderIds) {
    return select(connection, ofOrders(linesWaitingForAllocation(), orderIds),
                  "ORDERLINE.ALLOCATIONDATE, ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.SALESORDERNR, "
                  "ORDERHEADER.BISID",
                  kLineOrder);
}

std::vector<std::string> ordersAwaitingBillingStep(Connection& connection) {
    return orderIdsOf(connection, linesWaitingForBillingReport());
}

Recordset linesAwaitingBillingStep(Connection& connection, const std::vector<std::string>& orderIds) {
    return select(connection, ofOrders(linesWaitingForBillingReport(), orderIds),
                  "ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.BISID, ORDERHEADER.SALESORDERNR", kLineOrder);
}

AllocationMarks::AllocationMarks(Connection& connection)
    : allocated_(connection.prepare("UPDATE ORDERLINE SET LINESTATUS = ?, ALLOCATIONDATE = ? WHERE ORDERID = ? "
                                    "AND LINENR = ? AND LINESTATUS = ?")),
      attempted_(connection.prepare(
          "UPDATE ORDERLINE SET ALLOCATIONDATE = ? WHERE ORDERID = ? AND LINENR = ? AND LINESTATUS = ?")) {}

void AllocationMarks::allocated(const std::string& orderId, int32_t lineNr, const DateTime& when) {
    // Sets status and allocation date in one statement, only while the line still awaits
    // allocation.
    allocated_.execute({kAllocated, Variant(when), orderId, lineNr, kAwaitingAllocation});
}

void AllocationMarks::attempted(const std::string& orderId, int32_t lineNr, const DateTime& when) {
    // Stamps only ALLOCATIONDATE; the status stays AwaitingAllocation, so the line is selected
    // again later.
    attempted_.execute({Variant(when), orderId, lineNr, kAwaitingAllocation});
}

BillingStepMarks::BillingStepMarks(Connection& connection)
    : billed_(connection.prepare(
          "UPDATE ORDERLINE SET LINESTATUS = ? WHERE LINENR = ? AND ORDERID = ? AND LINESTATUS = ?")) {}

void BillingStepMarks::billed(const std::string& orderId, int32_t lineNr) {
    // Bound in the statement's order, LINENR before ORDERID; only a Captured line becomes Billed.
    billed_.execute({kBilled, lineNr, orderId, kCaptured});
}

}  // namespace qel
