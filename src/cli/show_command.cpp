// qelorder show ORDERID: one order in detail, to see where it stands and why: its header with
// names beside the numbers (status, partner, payment method), its lines with their statuses, the
// export file and time that carried it, its payment log rows (card numbers masked) and the last
// log entries that name it. --json prints the same as one JSON object.
//
// An unknown order prints "qelorder show: no order ID" and exits 1.
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/log_filter.h"
#include "cli/log_view.h"
#include "cli/time_values.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "payment/payment_intent.h"
#include "platform/clock.h"
#include "platform/secret_scrubber.h"
#include "platform/terminal_text.h"

namespace qel::cli {

namespace {

// The export file of an export record as the operator finds it: a local path stored relative to
// the home is shown from the home; a path on the FTP server as it is.
std::string exportFileOf(const Recordset& exports) {
    const std::string stored = textOrEmpty(exports.field("FILENAME"));
    if (toLower(trim(textOrEmpty(exports.field("USEFTP")))) == "true") return stored;
    return resolvedHomePath(homeFolder(), stored);
}

constexpr size_t kLogEntriesShown = 10;

std::string text(const Recordset& rows, const char* name) {
    return textOrEmpty(rows.field(name));
}

// A value on its way to the terminal: control characters escaped.
std::string shown(const Recordset& rows, const char* name) {
    return terminalSafe(text(rows, name));
}

// A local date-time of the shop's rows with its zone, as the export time is shown.
std::string localTimeWithZone(const std::string& local) {
    const std::optional<DateTime> time = DateTime::parse(local);
    return time ? time->iso() + " " + utcOffsetAt(*time) : local;
}

// A UTC time of the export record as local time with its zone: "2026-12-12 21:25:29 +0100".
std::string localTimeOfUtc(const Variant& utc) {
    if (utc.isNull()) return "";
    std::tm parts = tmOf(utc.toDate());
    const DateTime local = localDateTime(timegm(&parts));
    return local.iso() + " " + utcOffsetAt(local);
}

// The export time in JSON: ISO 8601 with the zone.
Json exportTimeJson(const Variant& utc) {
    if (utc.isNull()) return nullptr;
    std::tm parts = tmOf(utc.toDate());
    return isoTime(timegm(&parts));
}

// One payment log row: what was asked, when, with what result. Card numbers show their last
// four digits only, and nothing else in the row gets through unscrubbed either.
struct PaymentRow {
    std::string log, time, rcode, rflag, amount, requestId, card;
};

std::vector<PaymentRow> paymentRows(const std::string& orderId) {
    const std::string cs = Sls_ConnectionString();
    std::vector<PaymentRow> found;
    const auto add = [&](const char* log, const std::string& sql) {
        for (Recordset rows = Sls_GetDisconnectedRecordset(sql, cs, {orderId}); !rows.eof();
             rows.moveNext()) {
            found.push_back({log, text(rows, "REQUEST_DATETIME"), scrubSecrets(text(rows, "ICS_RCODE")),
                             scrubSecrets(text(rows, "ICS_RFLAG")), scrubSecrets(text(rows, "AMOUNT")),
                             scrubSecrets(text(rows, "REQUEST_ID")), maskCardNumber(text(rows, "CARD"))});
        }
    };
    add("authorization",
        "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, AUTH_AUTH_AMOUNT AS AMOUNT, AUTH_REQUEST_ID AS "
        "REQUEST_ID, CUSTOMER_CC_NUMBER AS CARD FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY "
        "REQUEST_DATETIME");
    add("billing",
        "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, BILL_BILL_AMOUNT AS AMOUNT, BILL_REQUEST_ID AS "
        "REQUEST_ID, '' AS CARD FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME");
    add("refund",
        "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, CREDIT_CREDIT_AMOUNT AS AMOUNT, REQUEST_ID, '' AS "
        "CARD FROM REFUNDLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME");
    return found;
}

void printText(const Recordset& header, Recordset& lines, Recordset& exports,
               const std::vector<PaymentRow>& payments, const std::vector<std::string>& logLines) {
    const auto field = [](const char* label, const std::string& value) {
        std::cout << "  " << label << std::string(14 - std::string(label).size(), ' ') << value << "\n";
    };
    std::cout << "order " << shown(header, "ORDERID") << ": " << orderStatusLabel(header.field("ORDERSTATUS"))
              << "\n";
    field("BIS", shown(header, "BISID"));
    field("sales order", shown(header, "SALESORDERNR"));
    const std::string partnerName = shown(header, "PARTNERNAME");
    field("partner", shown(header, "BUSINESSPARTNERID") + (partnerName.empty() ? "" : " " + partnerName));
    field("payment", paymentMethodLabel(header.field("WEBPAYMENTMETHOD")));
    for (const PaymentIntent& intent : openIntents(Sls_ConnectionString(), text(header, "ORDERID")))
        field("held", unknownOutcomeText(intent.kind) + " (payment intent " + intent.key + ", lines " +
                          (intent.lines.empty() ? "-" : intent.lines) + ", amount " + intent.amount +
                          "): qelorder payments reconcile");
    field("order date", shown(header, "ORDERDATE"));
    field("customer PO", shown(header, "CUSTOMERPONR"));
    field("total", shown(header, "TOTAL") + " " + shown(header, "CURRENCYCODE"));
    if (exports.isEmpty()) {
        const std::optional<OrderStatus> status = orderStatusOf(header.field("ORDERSTATUS"));
        field("exported",
              status == OrderStatus::New ? "not yet" : "no record (exported before the shop kept one)");
    }
    for (; !exports.eof(); exports.moveNext()) {
        field("exported", localTimeOfUtc(exports.field("EXPORTEDUTC")) + " to '" + exportFileOf(exports) +
                              "' (BIS " + shown(exports, "BISID") + ")");
    }

    std::cout << "lines: " << lines.recordCount() << "\n";
    for (; !lines.eof(); lines.moveNext()) {
        std::string line = "  " + shown(lines, "LINENR");
        line += std::string(line.size() < 7 ? 7 - line.size() : 1, ' ') +
                lineStatusLabel(lines.field("LINESTATUS"));
        line += std::string(line.size() < 30 ? 30 - line.size() : 1, ' ') + shown(lines, "PARTNUMBER") +
                " x " + shown(lines, "QUANTITY");
        const std::string allocated = shown(lines, "ALLOCATIONDATE");
        std::cout << line << (allocated.empty() ? "" : ", allocation checked " + allocated) << "\n";
    }

    std::cout << "payments: " << (payments.empty() ? "none" : std::to_string(payments.size())) << "\n";
    for (const PaymentRow& row : payments) {
        std::cout << "  " << terminalSafe(localTimeWithZone(row.time)) << " " << row.log
                  << " ics_rcode=" << terminalSafe(row.rcode) << " ics_rflag=" << terminalSafe(row.rflag)
                  << " amount=" << terminalSafe(row.amount) << " request_id=" << terminalSafe(row.requestId)
                  << (row.card.empty() ? "" : " card=" + terminalSafe(row.card)) << "\n";
    }

    std::cout << "log: " << (logLines.empty() ? "no entry names this order" : "the last entries naming it")
              << "\n";
    printLogLines(logLines, false, std::cout);
}

void printJson(const Recordset& header, Recordset& lines, Recordset& exports,
               const std::vector<PaymentRow>& payments, const std::vector<std::string>& logLines) {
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
    for (const std::string& line : logLines) log.push_back(entryJson(nlohmann::json::parse(line)));
    order["log"] = log;
    qel::cli::printJson(order, std::cout);
}

int runShow(const std::string& orderId) {
    return runReporting("show", [&](int& code) {
        const std::string cs = Sls_ConnectionString();
        Recordset header = Sls_GetDisconnectedRecordset(
            "SELECT h.ORDERID, h.ORDERSTATUS, h.BISID, h.SALESORDERNR, h.BUSINESSPARTNERID, p.NAME AS "
            "PARTNERNAME, h.WEBPAYMENTMETHOD, h.ORDERDATE, h.CUSTOMERPONR, h.TOTAL, h.CURRENCYCODE FROM "
            "ORDERHEADER h LEFT JOIN BUSINESSPARTNER p ON p.BUSINESSPARTNERID = h.BUSINESSPARTNERID WHERE "
            "h.ORDERID = ?",
            cs, {orderId});
        if (header.isEmpty()) {
            std::cerr << "qelorder show: no order " << terminalSafe(orderId) << "\n";
            code = 1;
            return;
        }
        Recordset lines = Sls_GetDisconnectedRecordset(
            "SELECT LINENR, LINESTATUS, PARTNUMBER, QUANTITY, ALLOCATIONDATE FROM ORDERLINE WHERE ORDERID = "
            "? "
            "ORDER BY LINENR",
            cs, {orderId});
        Recordset exports = Sls_GetDisconnectedRecordset(
            "SELECT r.FILENAME, r.BISID, r.EXPORTEDUTC, (SELECT MIN(f.USEFTP) FROM ORDEREXPORTFILE f WHERE "
            "f.BISID = r.BISID) AS USEFTP FROM ORDEREXPORTRECORD r WHERE r.ORDERID = ? ORDER BY "
            "r.EXPORTEDUTC",
            cs, {orderId});
        const std::vector<PaymentRow> payments = paymentRows(orderId);
        LogFilter filter;
        filter.orderId = orderId;
        filter.tail = kLogEntriesShown;
        const std::vector<std::string> logLines = matchingLogLines(filter);
        if (globalOptions().json)
            printJson(header, lines, exports, payments, logLines);
        else
            printText(header, lines, exports, payments, logLines);
    });
}

}  // namespace

void addShowCommand(CLI::App& app, CommandList& commands) {
    auto* show = app.add_subcommand("show", "one order in detail: header, lines, export, payments, log");
    static std::string orderId;
    show->add_option("ORDERID", orderId, "the order")->required();
    commands.emplace_back(show, [] { return runShow(orderId); });
}

}  // namespace qel::cli
