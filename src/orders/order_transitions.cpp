/*
 * Holds the status moves of an order. Every UPDATE also matches the status it leaves, so an order
 * another run already moved changes no row. Export statements come from shared helpers that add
 * BISID only when a bisid is given. The parameters follow the placeholder order: new status,
 * optional BIS, ids, then the guard status. Confirmation and fulfilment are prepared once and run
 * per order through the mark functions.
 */
#include "orders/order_transitions.h"

namespace qel {

namespace {

// For count 3 this gives "?, ?, ?", one mark per id in the IN list.
std::string placeholders(size_t count) {
    std::string marks;
    for (size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
    return marks;
}

std::string exportedUpdate(const std::optional<Variant>& bisid) {
    return std::string("UPDATE ORDERHEADER SET ORDERSTATUS = ?") + (bisid ? ", BISID = ?" : "");
}

// The parameter order must match exportedUpdate: the Exported status first, then the BIS when
// there is one; callers append the ids and the guard status after these.
std::vector<Variant> exportedParams(const std::optional<Variant>& bisid) {
    std::vector<Variant> params{Variant(toNumber(OrderStatus::Exported))};
    if (bisid) params.push_back(*bisid);
    return params;
}

}  // namespace

Recordset markExported(Connection& connection, const std::vector<Variant>& orderIds,
                       const std::optional<Variant>& bisid) {
    const std::string sql = exportedUpdate(bisid) + " WHERE ORDERID IN (" + placeholders(orderIds.size()) +
                            ") AND ORDERSTATUS = ? RETURNING ORDERID";
    std::vector<Variant> params = exportedParams(bisid);
    params.insert(params.end(), orderIds.begin(), orderIds.end());
    // The last parameter fills the trailing `ORDERSTATUS = ?` guard, so only orders still New are
    // updated.
    params.emplace_back(toNumber(OrderStatus::New));
    return connection.query(sql, params);
}

int64_t markOneExported(Connection& connection, const std::string& orderId, const std::optional<Variant>& bisid) {
    std::vector<Variant> params = exportedParams(bisid);
    params.emplace_back(orderId);
    params.emplace_back(toNumber(OrderStatus::New));
    return connection.execute(exportedUpdate(bisid) + " WHERE ORDERID = ? AND ORDERSTATUS = ?", params);
}

Recordset stillWaitingForExport(Connection& connection, const std::vector<Variant>& orderIds) {
    std::vector<Variant> params = orderIds;
    params.emplace_back(toNumber(OrderStatus::New));
    return connection.query(
        "SELECT ORDERID FROM ORDERHEADER WHERE ORDERID IN (" + placeholders(orderIds.size()) + ") AND ORDERSTATUS = ?",
        params);
}

OrderStatus statusAfterConfirmation(const Variant& paymentMethod, const Variant& acknowledgementUrl) {
    if (isCreditCardPayment(paymentMethod)) return OrderStatus::InFulfilment;
    // The card check comes first, so a card order that has an acknowledgement URL still goes to
    // fulfilment; a URL counts only when it is non-null, non-empty and has non-empty text.
    if (!acknowledgementUrl.isNull() && !acknowledgementUrl.isEmpty() && !acknowledgementUrl.toText().empty())
        return OrderStatus::AwaitingAcknowledgement;
    return OrderStatus::Confirmed;
}

Command prepareConfirmedMark(Connection& connection) {
    return connection.prepare(
        "UPDATE ORDERHEADER SET ORDERSTATUS = ?, SALESORDERNR = ? WHERE ORDERID = ? AND ORDERSTATUS = ?");
}

int64_t markConfirmed(Command& prepared, const std::string& orderId, OrderStatus next,
                      const std::string& salesOrderNr) {
    // The values follow the placeholder order: next status, sales order, id, then Exported as the
    // status the order must still be at.
    return prepared.execute({Variant(toNumber(next)), Variant(salesOrderNr), Variant(orderId),
                             Variant(toNumber(OrderStatus::Exported))});
}

Command prepareFulfilledMark(Connection& connection) {
    return connection.prepare("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID = ? AND ORDERSTATUS = ?");
}

int64_t markFulfilled(Command& prepared, const std::string& orderId) {
    // The guard is InFulfilment, so an order that was refused after being selected stays as it is
    // and the call returns 0.
    return prepared.execute({Variant(toNumber(OrderStatus::Fulfilled)), Variant(orderId),
                             Variant(toNumber(OrderStatus::InFulfilment))});
}

}  // namespace qel
