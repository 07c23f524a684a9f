/*
 * Queries and writes an order's payment state. Order ids come from the linesReadyToCharge
 * selection. Each authorisation query uses the same column list over AUTHORIZATIONLOG a,
 * ORDERHEADER b and ORDERLINE c, adds its own filters, and narrows to rows whose REQUEST_DATETIME
 * equals the newest one with AUTH_RCODE = 1. nothingToCharge explains in words why one order has
 * nothing to charge. newestAuthorizationTime reads that newest time on its own.
 */
#include "orders/payment_transitions.h"

#include "lib/order_status.h"
#include "orders/order_claims.h"
#include "orders/order_selections.h"

namespace qel {

namespace {

// The status parameters are built once, at namespace scope, and shared by every query in this
// file.
const Variant kInFulfilment(toNumber(OrderStatus::InFulfilment));
const Variant kAllocated(toNumber(LineStatus::Allocated));
const Variant kCaptured(toNumber(LineStatus::Captured));

// The order's newest successful authorisation, for queries over AUTHORIZATIONLOG a, ORDERHEADER b.
constexpr const char* kNewestAuthorization =
    " AND a.REQUEST_DATETIME = (SELECT MAX(REQUEST_DATETIME) FROM AUTHORIZATIONLOG aa WHERE "
    "aa.MERCHANT_REF_NUMBER = b.ORDERID AND AUTH_RCODE = 1)";

// The text ends at `c.ORDERID = ?`, so the order id is always the first parameter and callers
// append their own AND clauses and ORDER BY after it.
constexpr const char* kAuthorizationColumns =
    "SELECT a.REQUEST_DATETIME, a.CUSTOMER_CC_NUMBER, a.CUSTOMER_CC_EXPMO, a.CUSTOMER_CC_EXPYR, a.BILL_CITY, "
    "a.BILL_STATE, a.BILL_ZIP, a.BILL_COUNTRY, a.CUSTOMER_FIRSTNAME, a.CUSTOMER_LASTNAME, a.CUSTOMER_EMAIL, "
    "a.CUSTOMER_PHONE, a.BILL_ADDRESS1, a.CURRENCY, a.OFFERS, a.MERCHANT_REF_NUMBER, a.AUTH_AUTH_TIME, "
    "a.AUTH_AUTH_AMOUNT, a.AUTH_REQUEST_ID, a.CUSTOMER_CC_TYPE, b.CARRIERCODE, b.ORDERID, c.AMOUNT, "
    "c.QUANTITY, c.LINENR, c.LINETAX, c.LINEFREIGHT, c.LINEFREIGHTTAX, c.ORDERDISCOUNT "
    "FROM AUTHORIZATIONLOG a, ORDERHEADER b, ORDERLINE c "
    "WHERE a.MERCHANT_REF_NUMBER = b.ORDERID AND b.ORDERID = c.ORDERID AND c.ORDERID = ?";

}  // namespace

std::vector<std::string> ordersReadyToCharge(Connection& connection) {
    return orderIdsOf(connection, linesReadyToCharge());
}

Recordset linesToCharge(Connection& connection, const std::string& orderId) {
    // The parameters follow the placeholders: order id, InFulfilment for b, Allocated for c; the
    // rows are ordered by line number.
    return connection.query(std::string(kAuthorizationColumns) +
                                " AND b.ORDERSTATUS = ? AND c.LINESTATUS = ?" + kNewestAuthorization +
                                " ORDER BY c.LINENR",
                            {orderId, kInFulfilment, kAllocated});
}

Recordset newestAuthorizationLines(Connection& connection, const std::string& orderId, bool uncapturedOnly) {
    // Without uncapturedOnly, every line of the order is returned whatever the order's status.
    if (!uncapturedOnly)
        return connection.query(std::string(kAuthorizationColumns) + kNewestAuthorization + " ORDER BY c.LINENR",
                                {orderId});
    // `LINESTATUS < Captured` keeps only the lines that have not reached Captured yet.
    return connection.query(std::string(kAuthorizationColumns) + " AND b.ORDERSTATUS = ? AND c.LINESTATUS < ?" +
                                kNewestAuthorization + " ORDER BY c.LINENR",
                            {orderId, kInFulfilment, kCaptured});
}

void markCaptureRefused(Connection& connection, const std::string& orderId) {
    // Unlike the moves in order_transitions, this update does not check the order's current status
    // first.
    connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID = ?",
                       {toNumber(OrderStatus::CaptureRefused), orderId});
}

std::string nothingToCharge(Connection& connection, const std::string& orderId, bool waitsAnyway) {
    Recordset order = connection.query(
        "SELECT h.ORDERSTATUS, (SELECT COUNT(*) FROM ORDERLINE l WHERE l.ORDERID = h.ORDERID AND "
        "l.LINESTATUS = ?) AS READY FROM ORDERHEADER h WHERE h.ORDERID = ?",
        {kAllocated, orderId});
    // With no header row the order is missing; this message takes precedence even when waitsAnyway
    // is set.
    if (order.isEmpty()) return "no order " + orderId;
    if (waitsAnyway) return "";
    // An order at InFulfilment with READY = 2 gives "", so it can be charged; any other status, or
    // READY = 0, falls through to the message.
    if (order.field("ORDERSTATUS").toInt32() == toNumber(OrderStatus::InFulfilment) &&
        order.field("READY").toInt32() > 0)
        return "";
    return orderId + " has nothing to charge now: order status " + orderStatusLabel(order.field("ORDERSTATUS")) +
           ", " + order.field("READY").toText() + " lines allocated and not yet charged";
}

std::optional<DateTime> newestAuthorizationTime(Connection& connection, const std::string& orderId) {
    Recordset newest = connection.query(
        "SELECT MAX(REQUEST_DATETIME) AS MAX_REQUEST_DATETIME FROM AUTHORIZATIONLOG WHERE "
        "MERCHANT_REF_NUMBER = ? AND AUTH_RCODE = 1",
        {orderId});
    // MAX over no matching rows gives a NULL, which becomes nullopt here.
    if (newest.isEmpty() || newest.field("MAX_REQUEST_DATETIME").isNull()) return std::nullopt;
    return newest.field("MAX_REQUEST_DATETIME").toDate();
}

}  // namespace qel
