/*
 * Reads the orders waiting to be acknowledged grouped by their URL, narrows a list of claimed
 * orders to those still waiting, and moves one order at a time to Acknowledged with a conditional
 * update. The statuses are bound as numbers from the shared status enum.
 */
#include "orders/acknowledgement_transitions.h"

#include <set>

#include "lib/order_status.h"
#include "orders/order_claims.h"
#include "orders/order_selections.h"

namespace qel {

namespace {

const Variant kAwaiting(toNumber(OrderStatus::AwaitingAcknowledgement));
const Variant kAcknowledged(toNumber(OrderStatus::Acknowledged));

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> ordersAwaitingAcknowledgement(Connection& connection) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    Recordset rows = select(connection, ordersWaitingForAcknowledgement(), "ORDERID, ACKNOWLEDGEMENTURL",
                            "ACKNOWLEDGEMENTURL, ORDERID");
    for (; !rows.eof(); rows.moveNext()) {
        const std::string url = rows.field("ACKNOWLEDGEMENTURL").toText();
        // Grouping relies on the sort by URL first: consecutive rows with the same URL share a
        // group, e.g. rows (a,1), (a,2), (b,3) give [(a,[1,2]), (b,[3])].
        if (groups.empty() || groups.back().first != url) groups.push_back({url, {}});
        groups.back().second.push_back(rows.field("ORDERID").toText());
    }
    return groups;
}

std::vector<std::string> stillAwaitingAcknowledgement(Connection& connection,
                                                      const std::vector<std::string>& orderIds) {
    // An empty list returns at once without a query.
    if (orderIds.empty()) return {};
    std::set<std::string> waiting;
    for (Recordset rows = select(connection, ofOrders(ordersWaitingForAcknowledgement(), orderIds), "ORDERID");
         !rows.eof(); rows.moveNext())
        waiting.insert(rows.field("ORDERID").toText());
    std::vector<std::string> still;
    // The set is only for lookup; the result keeps the caller's order.
    for (const std::string& id : orderIds)
        if (waiting.count(id)) still.push_back(id);
    return still;
}

bool markAcknowledged(Connection& connection, const std::string& orderId) {
    // The status condition makes the update a no-op once the order has left
    // AwaitingAcknowledgement, and a count above zero tells that this call moved it.
    return connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID = ? AND ORDERSTATUS = ?",
                              {kAcknowledged, orderId, kAwaiting}) > 0;
}

}  // namespace qel
