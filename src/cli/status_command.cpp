// qelorder status: the orders with their status.
#include <iomanip>
#include <iostream>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "lib/order_status.h"
#include "lib/sales.h"

namespace qel::cli {

namespace {

int runStatus() {
    return runReporting("status", [](int&) {
        Recordset orders = Sls_GetDisconnectedRecordset(
            "SELECT ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD, BUSINESSPARTNERID FROM "
            "ORDERHEADER "
            "ORDER BY ORDERID",
            Sls_ConnectionString());
        std::cout << std::left << std::setw(20) << "ORDERID" << std::setw(20) << "STATUS" << std::setw(7)
                  << "BISID" << std::setw(12) << "SALESORDER" << std::setw(16) << "PAYMENT"
                  << "PARTNER\n";
        for (; !orders.eof(); orders.moveNext()) {
            auto show = [&](const char* name) { return textOrEmpty(orders.field(name)); };
            // Two blanks at least between columns, also when a value fills its width.
            auto column = [](const std::string& text, size_t width) {
                return text + std::string(text.size() + 2 > width ? 2 : width - text.size(), ' ');
            };
            std::cout << column(show("ORDERID"), 20)
                      << column(orderStatusLabel(orders.field("ORDERSTATUS")), 20) << column(show("BISID"), 7)
                      << column(show("SALESORDERNR"), 12)
                      << column(paymentMethodLabel(orders.field("WEBPAYMENTMETHOD")), 16)
                      << show("BUSINESSPARTNERID") << "\n";
        }
    });
}

}  // namespace

void addStatusCommand(CLI::App& app, CommandList& commands) {
    auto* status = app.add_subcommand("status", "list the orders with their status");
    commands.emplace_back(status, [] { return runStatus(); });
}

}  // namespace qel::cli
