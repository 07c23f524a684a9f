/*
 * Builds the work each order step waits for as an OrderSelection: a FROM/WHERE fragment with `?`
 * placeholders and the status values as parameters in placeholder order. selectText puts a SELECT
 * list in front of the fragment and an optional ORDER BY after it. select runs that text, and
 * countOf runs the same fragment as COUNT(*), so a count and a fetch read the same rows. Line
 * selections share the kCardLines join, whose two placeholders take the order status first and the
 * line status second.
 */
#include "orders/order_selections.h"

namespace qel {

namespace {

// Each overload turns a status enum into its numeric Variant, so statuses reach the SQL only as
// bound parameters.
Variant number(OrderStatus status) {
    return Variant(toNumber(status));
}
Variant number(LineStatus status) {
    return Variant(toNumber(status));
}

// Lines with their order's header, for the steps that work line by line.
constexpr const char* kCardLines =
    "ORDERHEADER INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID "
    "WHERE ORDERHEADER.ORDERSTATUS = ? AND LINESTATUS = ?";

}  // namespace

OrderSelection ordersWaitingForExport() {
    return {"ORDERHEADER WHERE ORDERSTATUS = ?", {number(OrderStatus::New)}};
}

OrderSelection ordersWaitingForExport(int32_t bisid) {
    return {"ORDERHEADER WHERE ORDERSTATUS = ? AND (BISID = ? OR BISID IS NULL)",
            {number(OrderStatus::New), Variant(bisid)}};
}

OrderSelection ordersWaitingForAcknowledgement() {
    return {"ORDERHEADER WHERE ORDERSTATUS = ? AND NOT (ACKNOWLEDGEMENTURL IS NULL)",
            {number(OrderStatus::AwaitingAcknowledgement)}};
}

OrderSelection linesWaitingForAllocation() {
    // The appended condition has no placeholder, so the two parameters still match kCardLines'
    // order-status and line-status marks in that order.
    return {std::string(kCardLines) + " AND ORDERHEADER.SALESORDERNR IS NOT NULL",
            {number(OrderStatus::InFulfilment), number(LineStatus::AwaitingAllocation)},
            "lines"};
}

OrderSelection linesReadyToCharge() {
    return {kCardLines, {number(OrderStatus::InFulfilment), number(LineStatus::Allocated)}, "lines"};
}

OrderSelection linesWaitingForBillingReport() {
    return {kCardLines, {number(OrderStatus::InFulfilment), number(LineStatus::Captured)}, "lines"};
}

OrderSelection ordersReadyToFulfil() {
    // A refused line (CaptureRefused) is past Billed too: it leaves nothing open.
    return {"ORDERHEADER a WHERE ORDERSTATUS = ? AND NOT EXISTS (SELECT ORDERID FROM ORDERLINE b WHERE "
            "a.ORDERID = b.ORDERID AND b.LINESTATUS < ?)",
            {number(OrderStatus::InFulfilment), number(LineStatus::Billed)}};
}

std::string selectText(const OrderSelection& selection, const std::string& columns,
                       const std::string& orderBy) {
    std::string sql = "SELECT " + columns + " FROM " + selection.from;
    // An empty orderBy adds no ORDER BY clause; countOf relies on this, since it passes no order.
    if (!orderBy.empty()) sql += " ORDER BY " + orderBy;
    return sql;
}

Recordset select(Connection& connection, const OrderSelection& selection, const std::string& columns,
                 const std::string& orderBy) {
    return connection.query(selectText(selection, columns, orderBy), selection.params);
}

int64_t countOf(Connection& connection, const OrderSelection& selection) {
    const Variant n = select(connection, selection, "COUNT(*) AS N").field("N");
    // A NULL count is read as 0 rather than converted.
    return n.isNull() ? 0 : n.toInt64();
}

// Opens a connection of its own for this one count and closes it afterwards, for callers that hold
// only a connection string.
int64_t countOf(const std::string& connectionString, const OrderSelection& selection) {
    Connection connection;
    connection.open(connectionString);
    const int64_t n = countOf(connection, selection);
    connection.close();
    return n;
}

}  // namespace qel
