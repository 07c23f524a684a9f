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
#include "cli/order_views.h"
#include "cli/time_values.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "payment/payment_intent.h"
#include "platform/process/clock.h"
#include "platform/secret_scrubber.h"
#include "platform/terminal_text.h"

namespace qel::cli {

namespace {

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

int runShow(const std::string& orderId, bool json) {
    return runReporting("show", [&](int& code) {
        std::optional<OrderDetail> detail = readOrderDetail(orderId);
        if (!detail) {
            std::cerr << "qelorder show: no order " << terminalSafe(orderId) << "\n";
            code = 1;
            return;
        }
        if (json)
            printJson(orderDetailJson(std::move(*detail)), std::cout);
        else
            printText(detail->header, detail->lines, detail->exports, detail->payments, detail->logLines);
    });
}

}  // namespace

void addShowCommand(CLI::App& app, CommandList& commands) {
    auto* show = app.add_subcommand("show", "one order in detail: header, lines, export, payments, log");
    auto orderId = std::make_shared<std::string>();  // lives as long as the function that runs the command
    show->add_option("ORDERID", *orderId, "the order")->required();
    commands.emplace_back(show, [orderId](const GlobalOptions& global) { return runShow(*orderId, global.json); });
}

}  // namespace qel::cli
