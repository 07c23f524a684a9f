#include "orders/backend_transitions.h"

#include "lib/order_status.h"
#include "platform/sql_marks.h"

namespace qel {

namespace {

const Variant kInFulfilment(toNumber(OrderStatus::InFulfilment));
const Variant kAwaitingAllocation(toNumber(LineStatus::AwaitingAllocation));
const Variant kAllocated(toNumber(LineStatus::Allocated));
const Variant kCaptured(toNumber(LineStatus::Captured));
const Variant kBilled(toNumber(LineStatus::Billed));

std::vector<std::string> orderIdsOf(Recordset rows) {
    std::vector<std::string> ids;
    for (; !rows.eof(); rows.moveNext()) ids.push_back(textOrEmpty(rows.field("ORDERID")));
    return ids;
}

std::vector<Variant> withOrders(std::vector<Variant> params, const std::vector<std::string>& orderIds) {
    for (const std::string& id : orderIds) params.emplace_back(id);
    return params;
}

}  // namespace

std::vector<std::string> ordersAwaitingAllocation(Connection& connection) {
    return orderIdsOf(connection.query(
        "SELECT DISTINCT ORDERHEADER.ORDERID FROM ORDERHEADER INNER JOIN ORDERLINE ON "
        "ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE ORDERHEADER.SALESORDERNR IS NOT NULL AND "
        "ORDERLINE.LINESTATUS = ? AND ORDERHEADER.ORDERSTATUS = ? ORDER BY ORDERHEADER.ORDERID",
        {kAwaitingAllocation, kInFulfilment}));
}

Recordset linesAwaitingAllocation(Connection& connection, const std::vector<std::string>& orderIds) {
    return connection.query(
        "SELECT ORDERLINE.ALLOCATIONDATE, ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.SALESORDERNR, "
        "ORDERHEADER.BISID FROM ORDERHEADER INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID "
        "WHERE ORDERHEADER.SALESORDERNR IS NOT NULL AND ORDERLINE.LINESTATUS = ? AND ORDERHEADER.ORDERSTATUS = ? "
        "AND ORDERHEADER.ORDERID IN (" +
            parameterMarks(orderIds.size()) + ") ORDER BY ORDERLINE.ORDERID, ORDERLINE.LINENR",
        withOrders({kAwaitingAllocation, kInFulfilment}, orderIds));
}

std::vector<std::string> ordersAwaitingBillingStep(Connection& connection) {
    return orderIdsOf(connection.query(
        "SELECT DISTINCT ORDERHEADER.ORDERID FROM ORDERHEADER INNER JOIN ORDERLINE ON "
        "ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE ORDERLINE.LINESTATUS = ? AND ORDERHEADER.ORDERSTATUS = ? "
        "ORDER BY ORDERHEADER.ORDERID",
        {kCaptured, kInFulfilment}));
}

Recordset linesAwaitingBillingStep(Connection& connection, const std::vector<std::string>& orderIds) {
    return connection.query(
        "SELECT ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.BISID, ORDERHEADER.SALESORDERNR "
        "FROM ORDERHEADER INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID "
        "WHERE ORDERLINE.LINESTATUS = ? AND ORDERHEADER.ORDERSTATUS = ? AND ORDERHEADER.ORDERID IN (" +
            parameterMarks(orderIds.size()) + ") ORDER BY ORDERLINE.ORDERID, ORDERLINE.LINENR",
        withOrders({kCaptured, kInFulfilment}, orderIds));
}

AllocationMarks::AllocationMarks(Connection& connection)
    : allocated_(connection.prepare("UPDATE ORDERLINE SET LINESTATUS = ?, ALLOCATIONDATE = ? WHERE ORDERID = ? "
                                    "AND LINENR = ? AND LINESTATUS = ?")),
      attempted_(connection.prepare(
          "UPDATE ORDERLINE SET ALLOCATIONDATE = ? WHERE ORDERID = ? AND LINENR = ? AND LINESTATUS = ?")) {}

void AllocationMarks::allocated(const std::string& orderId, int32_t lineNr, const DateTime& when) {
    allocated_.execute({kAllocated, Variant(when), orderId, lineNr, kAwaitingAllocation});
}

void AllocationMarks::attempted(const std::string& orderId, int32_t lineNr, const DateTime& when) {
    attempted_.execute({Variant(when), orderId, lineNr, kAwaitingAllocation});
}

BillingStepMarks::BillingStepMarks(Connection& connection)
    : billed_(connection.prepare(
          "UPDATE ORDERLINE SET LINESTATUS = ? WHERE LINENR = ? AND ORDERID = ? AND LINESTATUS = ?")) {}

void BillingStepMarks::billed(const std::string& orderId, int32_t lineNr) {
    billed_.execute({kBilled, lineNr, orderId, kCaptured});
}

}  // namespace qel
