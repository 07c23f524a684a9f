// qelorder status: the orders with their status, names beside the numbers, and a summary line
// of how many stand at each status. Filters: --status N|name (repeatable, or a comma list),
// --since TIME (on the order date). --json prints one JSON array of the orders instead.
#include <ctime>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/order_views.h"
#include "cli/simulator_check.h"
#include "cli/time_values.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/payment_intent.h"
#include "platform/terminal_text.h"

namespace qel::cli {

namespace {

// Filled by CLI11 from --status and --since, then copied unchanged into the order query.
struct StatusOptions {
    std::vector<std::string> statuses;
    std::string since;
};

// Two blanks at least between columns, also when a value fills its width.
std::string column(const std::string& text, size_t width) {
    // Pads to the width but never with fewer than two blanks: "ORDERID" in width 20 gets 13
    // blanks, and a 19-character value gets 2 rather than 1.
    return text + std::string(text.size() + 2 > width ? 2 : width - text.size(), ' ');
}

std::string statusNamesList() {
    std::string names;
    // Joins the names of every status number from 0 up to CaptureRefused's number, for the help
    // text and the validator's message.
    for (int16_t k = 0; k <= toNumber(OrderStatus::CaptureRefused); ++k)
        names += (k == 0 ? "" : ", ") + std::string(statusName(static_cast<OrderStatus>(k)));
    return names;
}

int runStatus(const StatusOptions& options, const GlobalOptions& global) {
    return runReporting("status", [&](int&) {
        OrderListQuery query;
        query.statuses = options.statuses;
        query.since = options.since;
        Recordset orders = selectOrders(query);

        // JSON mode prints only the array, with no table, summary or held lines; the simulator
        // note goes to the default stream, standard error, so standard output stays pure JSON.
        if (global.json) {
            Json list = Json::array();
            for (; !orders.eof(); orders.moveNext()) list.push_back(orderListEntryJson(orders));
            printJson(list, std::cout);
            noteSimulators("status");
            return;
        }
        std::cout << column("ORDERID", 20) << column("STATUS", 20) << column("BISID", 7)
                  << column("SALESORDER", 12) << column("PAYMENT", 16) << "PARTNER\n";
        std::map<std::string, size_t> perStatus;  // keyed by label, "0 new" sorts before "1 exported"
        std::map<std::string, std::string> held;  // order -> "capture outcome unknown"
        // Open payment intents keyed by order id; emplace keeps the first text when two intents
        // share an order.
        for (const PaymentIntent& intent : openIntents(Sls_ConnectionString()))
            held.emplace(intent.orderId, unknownOutcomeText(intent.kind));
        for (; !orders.eof(); orders.moveNext()) {
            // Each field is turned into text and made terminal-safe before it is printed or used
            // as a key.
            auto show = [&](const char* name) { return terminalSafe(textOrEmpty(orders.field(name))); };
            const std::string status = orderStatusLabel(orders.field("ORDERSTATUS"));
            ++perStatus[status];
            const std::string partner = show("BUSINESSPARTNERID");
            const std::string partnerName = show("PARTNERNAME");
            std::cout << column(show("ORDERID"), 20) << column(status, 20) << column(show("BISID"), 7)
                      << column(show("SALESORDERNR"), 12)
                      << column(paymentMethodLabel(orders.field("WEBPAYMENTMETHOD")), 16) << partner
                      << (partnerName.empty() ? "" : " " + partnerName)
                      << (held.count(show("ORDERID")) ? "  held: " + held[show("ORDERID")] : "") << "\n";
        }
        size_t total = 0;
        std::string counts;
        for (const auto& [status, count] : perStatus) {
            total += count;
            // "3 in-fulfilment": the name alone reads better after a count.
            const size_t space = status.find(' ');
            // Worked: two orders labelled "0 new" and one "3 in-fulfilment" give ": 2 new, 1
            // in-fulfilment"; a label with no blank reads "1 at status X".
            counts += (counts.empty() ? ": " : ", ") + std::to_string(count) + " " +
                      (space == std::string::npos ? "at status " + status : status.substr(space + 1));
        }
        // For example "3 orders: 2 new, 1 in-fulfilment"; with no orders only "0 orders" is
        // printed.
        std::cout << total << (total == 1 ? " order" : " orders") << counts << "\n";
        // The count covers every open intent, including orders that --status or --since left out
        // of the table.
        if (!held.empty())
            std::cout << held.size() << (held.size() == 1 ? " order" : " orders")
                      << " held with a payment of unknown outcome: qelorder payments reconcile\n";
        noteSimulators("status");
    });
}

}  // namespace

void addStatusCommand(CLI::App& app, CommandList& commands) {
    auto* status = app.add_subcommand("status", "list the orders with their status (--json: a JSON array)");
    auto held = std::make_shared<StatusOptions>();  // lives as long as the function that runs the command
    StatusOptions& options = *held;
    status
        ->add_option("--status", options.statuses,
                     "only orders at this status, a number or a name (" + statusNamesList() +
                         "); repeat it or give a comma list")
        ->delimiter(',')
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                // Accepts whatever orderStatusFromText recognises, a number or a name; anything
                // else fails parsing with the list of names.
                return orderStatusFromText(value)
                           ? ""
                           : "'" + value + "' is not an order status (0-8 or " + statusNamesList() + ")";
            },
            "STATUS"));
    status
        ->add_option(
            "--since", options.since,
            "only orders dated TIME or later: 2026-12-12, '2026-12-12 20:30', or back from now: 2h, 3d")
        ->check(timePointCheck());
    // The lambda copies the shared pointer, so the options outlive this function for as long as
    // the command list holds the lambda.
    commands.emplace_back(status, [held](const GlobalOptions& global) { return runStatus(*held, global); });
}

}  // namespace qel::cli
