/*
 * Reads one order, or a filtered page of orders, from the shop database and shapes them into the
 * JSON that `show`/`status` and the HTTP API share. The detail path is readOrderDetail, which
 * gathers header, lines, export records, payment log rows and the newest matching log entries into
 * an OrderDetail, and then orderDetailJson, which walks those recordsets to their end while
 * building the document. The list path needs orderListRefusal to return "" before selectOrders
 * runs, because selectOrders dereferences the parsed statuses and time without checking them.
 * orderListJson then turns each selected row into orderListEntryJson's shape. Payment rows keep
 * only a masked card number, and their other text fields pass through scrubSecrets.
 */
#include "cli/order_views.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/log_filter.h"
#include "cli/log_view.h"
#include "cli/time_values.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "platform/process/clock.h"
#include "platform/secret_scrubber.h"

namespace qel::cli {

namespace {

// Tail size for the log filter: at most the ten newest log entries that name the order go into the
// detail.
constexpr size_t kLogEntriesShown = 10;

// Shorthand for one named column of the current row as text, so a payment row is built from plain
// strings.
std::string text(const Recordset& rows, const char* name) {
    return textOrEmpty(rows.field(name));
}

// The export time in JSON: ISO 8601 with the zone.
Json exportTimeJson(const Variant& utc) {
    // An export record without an export time shows JSON null rather than a time.
    if (utc.isNull()) return nullptr;
    // timegm reads the broken-down time as UTC, which matches the EXPORTEDUTC column, so isoTime
    // gets the same epoch seconds whatever zone this machine is in.
    std::tm parts = tmOf(utc.toDate());
    return isoTime(timegm(&parts));
}


// Rows are appended table by table (authorization, then billing, then refund), each sorted by
// REQUEST_DATETIME within its own table, so the whole vector is grouped by log, not sorted by
// time.
std::vector<PaymentRow> paymentRows(const std::string& orderId) {
    const std::string cs = Sls_ConnectionString();
    std::vector<PaymentRow> found;
    // Every query aliases its columns to the same names (AMOUNT, REQUEST_ID, CARD), so this one
    // lambda maps any of the three tables; the order id is the single bound parameter.
    const auto add = [&](const char* log, const std::string& sql) {
        for (Recordset rows = Sls_GetDisconnectedRecordset(sql, cs, {orderId}); !rows.eof();
             rows.moveNext()) {
            // The card goes through maskCardNumber instead of scrubSecrets; log name and time are
            // kept as they are.
            found.push_back({log, text(rows, "REQUEST_DATETIME"), scrubSecrets(text(rows, "ICS_RCODE")),
                             scrubSecrets(text(rows, "ICS_RFLAG")), scrubSecrets(text(rows, "AMOUNT")),
                             scrubSecrets(text(rows, "REQUEST_ID")), maskCardNumber(text(rows, "CARD"))});
        }
    };
    add("authorization",
        "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, AUTH_AUTH_AMOUNT AS AMOUNT, AUTH_REQUEST_ID AS "
        "REQUEST_ID, CUSTOMER_CC_NUMBER AS CARD FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY "
        "REQUEST_DATETIME");
    // Billing and refund logs have no card column, so they select an empty literal as CARD and the
    // shared mapping still finds it.
    add("billing",
        "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, BILL_BILL_AMOUNT AS AMOUNT, BILL_REQUEST_ID AS "
        "REQUEST_ID, '' AS CARD FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME");
    add("refund",
        "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, CREDIT_CREDIT_AMOUNT AS AMOUNT, REQUEST_ID, '' AS "
        "CARD FROM REFUNDLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME");
    return found;
}

}  // namespace

// Takes the detail by value and moves its lines and exports cursors to eof while reading, so those
// recordsets are used up; the header is read only at its current row.
Json orderDetailJson(OrderDetail detail) {
    const Recordset& header = detail.header;
    Recordset& lines = detail.lines;
    Recordset& exports = detail.exports;
    const std::vector<PaymentRow>& payments = detail.payments;
    const std::vector<std::string>& logLines = detail.logLines;
    // An unrecognised ORDERSTATUS gives status_name null while "status" still carries the raw
    // value.
    const std::optional<OrderStatus> status = orderStatusOf(header.field("ORDERSTATUS"));
    Json order = {{"order_id", jsonValue(header.field("ORDERID"))},
                  {"status", jsonValue(header.field("ORDERSTATUS"))},
                  {"status_name", status ? Json(statusName(*status)) : Json(nullptr)},
                  {"bisid", jsonValue(header.field("BISID"))},
                  {"sales_order", jsonValue(header.field("SALESORDERNR"))},
                  {"partner", jsonValue(header.field("BUSINESSPARTNERID"))},
                  {"partner_name", jsonValue(header.field("PARTNERNAME"))},
                  {"payment_method", jsonValue(header.field("WEBPAYMENTMETHOD"))},
                  {"credit_card", isCreditCardPayment(header.field("WEBPAYMENTMETHOD"))},
                  {"order_date", jsonLocalTime(header.field("ORDERDATE"))},
                  {"customer_po", jsonValue(header.field("CUSTOMERPONR"))},
                  {"total", jsonValue(header.field("TOTAL"))},
                  {"currency", jsonValue(header.field("CURRENCYCODE"))}};
    // Export entries keep the query's EXPORTEDUTC order; each file path is resolved by
    // exportFileOf.
    Json exportList = Json::array();
    for (; !exports.eof(); exports.moveNext())
        exportList.push_back({{"file", exportFileOf(exports)},
                              {"bisid", jsonValue(exports.field("BISID"))},
                              {"time", exportTimeJson(exports.field("EXPORTEDUTC"))}});
    order["exports"] = exportList;
    Json lineList = Json::array();
    for (; !lines.eof(); lines.moveNext()) {
        const std::optional<LineStatus> lineStatus = lineStatusOf(lines.field("LINESTATUS"));
        lineList.push_back({{"line", jsonValue(lines.field("LINENR"))},
                            {"status", jsonValue(lines.field("LINESTATUS"))},
                            {"status_name", lineStatus ? Json(statusName(*lineStatus)) : Json(nullptr)},
                            {"part", jsonValue(lines.field("PARTNUMBER"))},
                            {"quantity", jsonValue(lines.field("QUANTITY"))},
                            {"allocation_date", jsonLocalTime(lines.field("ALLOCATIONDATE"))}});
    }
    order["lines"] = lineList;
    Json paymentList = Json::array();
    // Time and amount are stored as strings in PaymentRow; wrapping them in Variant lets the same
    // jsonLocalTime and jsonNumber conversions apply as for database fields.
    for (const PaymentRow& row : payments)
        paymentList.push_back({{"log", row.log},
                               {"time", jsonLocalTime(Variant(row.time))},
                               {"ics_rcode", row.rcode},
                               {"ics_rflag", row.rflag},
                               {"amount", jsonNumber(Variant(row.amount))},
                               {"request_id", row.requestId},
                               {"card", row.card}});
    order["payments"] = paymentList;
    Json log = Json::array();
    // Each stored log line is parsed as JSON and reshaped by entryJson; nlohmann::json::parse
    // throws on text that is not JSON.
    for (const std::string& line : logLines) log.push_back(entryJson(nlohmann::json::parse(line)));
    order["log"] = log;
    return order;
}


// The export file of an export record as the operator finds it: a local path stored relative to
// the home is shown from the home; a path on the FTP server as it is.
std::string exportFileOf(const Recordset& exports) {
    const std::string stored = textOrEmpty(exports.field("FILENAME"));
    // USEFTP is compared after trimming and lower-casing, so "True" or " true " counts as FTP and
    // the stored path is returned untouched; any other value is resolved against the home folder.
    if (toLower(trim(textOrEmpty(exports.field("USEFTP")))) == "true") return stored;
    return resolvedHomePath(homeFolder(), stored);
}


// The header is read first; with no header row there is no order, and none of the other queries
// run.
std::optional<OrderDetail> readOrderDetail(const std::string& orderId) {
    const std::string cs = Sls_ConnectionString();
    OrderDetail detail;
    detail.header = Sls_GetDisconnectedRecordset(
        "SELECT h.ORDERID, h.ORDERSTATUS, h.BISID, h.SALESORDERNR, h.BUSINESSPARTNERID, p.NAME AS "
        "PARTNERNAME, h.WEBPAYMENTMETHOD, h.ORDERDATE, h.CUSTOMERPONR, h.TOTAL, h.CURRENCYCODE FROM "
        "ORDERHEADER h LEFT JOIN BUSINESSPARTNER p ON p.BUSINESSPARTNERID = h.BUSINESSPARTNERID WHERE "
        "h.ORDERID = ?",
        cs, {orderId});
    if (detail.header.isEmpty()) return std::nullopt;
    detail.lines = Sls_GetDisconnectedRecordset(
        "SELECT LINENR, LINESTATUS, PARTNUMBER, QUANTITY, ALLOCATIONDATE FROM ORDERLINE WHERE ORDERID = ? "
        "ORDER BY LINENR",
        cs, {orderId});
    // USEFTP comes from a subquery over ORDEREXPORTFILE with the same BISID: MIN picks one value
    // when several files share it and gives NULL when none does.
    detail.exports = Sls_GetDisconnectedRecordset(
        "SELECT r.FILENAME, r.BISID, r.EXPORTEDUTC, (SELECT MIN(f.USEFTP) FROM ORDEREXPORTFILE f WHERE "
        "f.BISID = r.BISID) AS USEFTP FROM ORDEREXPORTRECORD r WHERE r.ORDERID = ? ORDER BY "
        "r.EXPORTEDUTC",
        cs, {orderId});
    // Payment rows are read with paymentRows's own queries on the same connection string.
    detail.payments = paymentRows(orderId);
    LogFilter filter;
    filter.orderId = orderId;
    filter.tail = kLogEntriesShown;
    // The log filter names the order and keeps only the last kLogEntriesShown matching entries.
    detail.logLines = matchingLogLines(filter);
    return detail;
}

// Every status is checked before `since`, and the first problem found is returned, so a query with
// both a bad status and a bad time reports only the status.
std::string orderListRefusal(const OrderListQuery& query) {
    for (const std::string& status : query.statuses)
        if (!orderStatusFromText(status)) return "'" + status + "' is not an order status";
    // `since` is parsed against the current time, so relative forms such as 2h or 3d count back
    // from now.
    if (!query.since.empty() && !parseTimePoint(query.since, systemSeconds()))
        return "'" + query.since + "' is not a time: give 2026-12-12, '2026-12-12 20:30', or back from now: 2h, 3d";
    return "";
}

Recordset selectOrders(const OrderListQuery& query) {
    // WHERE 1 = 1 lets each optional filter append " AND …" without tracking whether it is the
    // first condition.
    std::string sql =
        "SELECT h.ORDERID, h.ORDERSTATUS, h.BISID, h.SALESORDERNR, h.WEBPAYMENTMETHOD, h.BUSINESSPARTNERID, "
        "h.ORDERDATE, p.NAME AS PARTNERNAME FROM ORDERHEADER h LEFT JOIN BUSINESSPARTNER p ON "
        "p.BUSINESSPARTNERID = h.BUSINESSPARTNERID WHERE 1 = 1";
    std::vector<Variant> params;
    if (!query.statuses.empty()) {
        sql += " AND h.ORDERSTATUS IN (";
        // One placeholder per status, pushed in the same order: two statuses give "IN (?, ?)" and
        // two numeric parameters from toNumber.
        for (size_t k = 0; k < query.statuses.size(); ++k) {
            sql += k == 0 ? "?" : ", ?";
            params.emplace_back(toNumber(*orderStatusFromText(query.statuses[k])));
        }
        sql += ")";
    }
    if (!query.since.empty()) {
        // The order date is the shop's local time, as this machine reads it.
        sql += " AND h.ORDERDATE >= ?";
        // Parsed again here with a fresh current time and then converted to a local date-time to
        // compare with ORDERDATE.
        params.emplace_back(localDateTime(*parseTimePoint(query.since, systemSeconds())));
    }
    if (!query.after.empty()) {
        // With ORDER BY ORDERID this gives keyset paging: passing the last id of one page as
        // `after` returns the next page.
        sql += " AND h.ORDERID > ?";
        params.emplace_back(query.after);
    }
    sql += " ORDER BY h.ORDERID";
    // A limit of 0 adds no LIMIT clause; the limit is written into the SQL as a number rather than
    // bound as a parameter.
    if (query.limit > 0) sql += " LIMIT " + std::to_string(query.limit);
    return Sls_GetDisconnectedRecordset(sql, Sls_ConnectionString(), params);
}

Json orderListEntryJson(const Recordset& orders) {
    const auto valueOf = [&](const char* name) { return jsonValue(orders.field(name)); };
    // As in the detail, an unrecognised status gives status_name null next to the raw status.
    const std::optional<OrderStatus> status = orderStatusOf(orders.field("ORDERSTATUS"));
    return {{"order_id", valueOf("ORDERID")},
            {"status", valueOf("ORDERSTATUS")},
            {"status_name", status ? Json(statusName(*status)) : Json(nullptr)},
            {"bisid", valueOf("BISID")},
            {"sales_order", valueOf("SALESORDERNR")},
            {"payment_method", valueOf("WEBPAYMENTMETHOD")},
            {"credit_card", isCreditCardPayment(orders.field("WEBPAYMENTMETHOD"))},
            {"partner", valueOf("BUSINESSPARTNERID")},
            {"partner_name", valueOf("PARTNERNAME")},
            {"order_date", jsonLocalTime(orders.field("ORDERDATE"))}};
}

// One entry per selected row, in order-id order; a query matching nothing yields an empty array.
Json orderListJson(const OrderListQuery& query) {
    Json list = Json::array();
    for (Recordset orders = selectOrders(query); !orders.eof(); orders.moveNext())
        list.push_back(orderListEntryJson(orders));
    return list;
}

}  // namespace qel::cli
