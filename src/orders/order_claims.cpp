#include "orders/order_claims.h"

#include "platform/db/sql_marks.h"

namespace qel {

OrderSelection ofOrders(OrderSelection selection, const std::vector<std::string>& orderIds) {
    selection.from += " AND ORDERHEADER.ORDERID IN (" + parameterMarks(orderIds.size()) + ")";
    for (const std::string& id : orderIds) selection.params.emplace_back(id);
    return selection;
}

std::vector<std::string> orderIdsOf(Connection& connection, const OrderSelection& selection) {
    std::vector<std::string> ids;
    for (Recordset rows = select(connection, selection, "DISTINCT ORDERHEADER.ORDERID", "ORDERHEADER.ORDERID");
         !rows.eof(); rows.moveNext())
        ids.push_back(textOrEmpty(rows.field("ORDERID")));
    return ids;
}

std::vector<std::string> OrderClaims::claimEach(const std::vector<std::string>& orderIds) {
    std::vector<std::string> claimed;
    for (const std::string& orderId : orderIds)
        if (tryClaim(orderId)) claimed.push_back(orderId);
    return claimed;
}

void OrderClaims::releaseEach(const std::vector<std::string>& orderIds) {
    for (const std::string& orderId : orderIds) release(orderId);
}

}  // namespace qel
