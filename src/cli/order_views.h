// The shop's views of its orders, read alike by `qelorder show`/`status` and by the HTTP API of
// `qelorder serve` (GET /api/v1/orders/{id}, GET /api/v1/orders): one reading, one JSON shape.
//
// Rules:
// - Card numbers show their last four digits only; the payment rows' other fields are scrubbed.
// - The list is ordered by order id; a page is the orders after `after`, at most `limit` of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/json_output.h"
#include "platform/db/recordset.h"

namespace qel::cli {

// One payment log row: what was asked, when, with what result.
struct PaymentRow {
    std::string log, time, rcode, rflag, amount, requestId, card;
};

// One order in detail: header (with the partner's name), lines, export records, payment log
// rows and the last log entries that name it.
struct OrderDetail {
    Recordset header, lines, exports;
    std::vector<PaymentRow> payments;
    std::vector<std::string> logLines;
};

// Nothing when there is no such order.
std::optional<OrderDetail> readOrderDetail(const std::string& orderId);
// The export file of an export record as the operator finds it.
std::string exportFileOf(const Recordset& exports);
// `show --json`.
Json orderDetailJson(OrderDetail detail);

struct OrderListQuery {
    std::vector<std::string> statuses;  // numbers or names; checked by orderStatusFromText
    std::string since;                  // a time point as `status --since` takes it
    std::string after;                  // only orders with a greater id
    size_t limit = 0;                   // 0: every order
};

// The reason a query cannot be run ("'x' is not an order status …"), or "" when it can.
std::string orderListRefusal(const OrderListQuery& query);
// The orders of the query with their partner's name.
Recordset selectOrders(const OrderListQuery& query);
// One order of `status --json`.
Json orderListEntryJson(const Recordset& orders);
// `status --json`: the array of the query's orders.
Json orderListJson(const OrderListQuery& query);

}  // namespace qel::cli
