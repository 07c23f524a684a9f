// qelorder allocate and qelorder backend-status: one allocation pass (CCAllocation.Run) or one
// status pass (CCOrderStatus.Run) on their own, outside the cycle, followed by the lines of the
// orders in fulfilment with their statuses.
//
//   qelorder allocate          lines 0 -> 1 once the backend has allocated them
//   qelorder backend-status    lines 2 -> 3 once the backend has taken the billing step
//
// The passes log as they do in the cycle and print from what they report; the exit code is 1
// when the pass met an error. --jobs N: backend calls at a time. Several passes may run at once
// on one shop (other processes, other hosts on one PostgreSQL): each claims its orders.
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "backend/cc_allocation.h"
#include "backend/cc_order_status.h"
#include "cli/jobs_option.h"
#include "cli/json_output.h"
#include "lib/order_status.h"
#include "platform/process/parallel_jobs.h"
#include "lib/sales.h"
#include "platform/terminal_text.h"

namespace qel::cli {

namespace {

// The lines of the orders at status 4, one order per output line; as JSON an array of
// {"order_id", "lines": [{"line", "status", "status_name"}]}.
Json ordersInFulfilment(bool print) {
    Recordset lines = Sls_GetDisconnectedRecordset(
        "SELECT ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERLINE.LINESTATUS FROM ORDERHEADER INNER JOIN ORDERLINE ON "
        "ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE ORDERHEADER.ORDERSTATUS = ? ORDER BY ORDERLINE.ORDERID, "
        "ORDERLINE.LINENR",
        Sls_ConnectionString(), {Variant(toNumber(OrderStatus::InFulfilment))});
    Json orders = Json::array();
    if (lines.isEmpty()) {
        if (print) std::cout << "no order in fulfilment\n";
        return orders;
    }
    std::string current;
    for (; !lines.eof(); lines.moveNext()) {
        const std::string orderId = textOrEmpty(lines.field("ORDERID"));
        if (orderId != current) {
            if (print) std::cout << (current.empty() ? "" : "\n") << "order " << terminalSafe(orderId) << ":";
            current = orderId;
            orders.push_back({{"order_id", orderId}, {"lines", Json::array()}});
        }
        const std::optional<LineStatus> status = lineStatusOf(lines.field("LINESTATUS"));
        orders.back()["lines"].push_back(
            {{"line", jsonValue(lines.field("LINENR"))},
             {"status", jsonValue(lines.field("LINESTATUS"))},
             {"status_name", status ? Json(statusName(*status)) : Json(nullptr)}});
        if (print)
            std::cout << " line " << textOrEmpty(lines.field("LINENR")) << " "
                      << lineStatusLabel(lines.field("LINESTATUS")) << ";";
    }
    if (print) std::cout << "\n";
    return orders;
}

std::string linesText(int64_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// Runs one pass and prints from its report. Several passes may run at once (other processes or
// hosts): each claims the orders it works on, so no shop-wide lease is taken. `movedKey` names
// the count in JSON ("allocated", "billed").
int runPass(const std::string& command, const std::string& what, const std::function<StepReport()>& pass,
            const std::string& movedKey, const GlobalOptions& global) {
    const bool json = global.json;
    return runReporting(command, [&](int& result) {
        const StepReport report = pass();
        for (const std::string& error : report.errors)
            std::cerr << "qelorder " << command << ": ERROR " << terminalSafe(error) << "\n";
        if (!report.ok()) result = 1;
        if (json) {
            printJson({{movedKey, report.moved},
                       {"errors", report.errors.size()},
                       {"orders_in_fulfilment", ordersInFulfilment(false)}},
                      std::cout);
            return;
        }
        std::cout << what << " done (qelorder log shows what it wrote)\n";
        ordersInFulfilment(true);
        std::cout << command << ": " << linesText(report.moved) << " " << movedKey << ", " << report.errors.size()
                  << (report.errors.size() == 1 ? " error" : " errors") << "\n";
    });
}

// Adds the command of one pass; `pass` runs it with the --jobs given.
void addPassCommand(CLI::App& app, CommandList& commands, const std::string& command, const std::string& description,
                    const std::string& what, const std::string& movedKey,
                    const std::function<StepReport(int jobs)>& pass) {
    auto* sub = app.add_subcommand(command, description);
    auto options = std::make_shared<ClaimingPassOptions>();  // lives as long as the function that runs the command
    addClaimingPassOptions(sub, *options);
    commands.emplace_back(sub, [=](const GlobalOptions& global) {
        return runPass(command, what, [&] { return pass(options->jobs); }, movedKey, global);
    });
}

}  // namespace

void addBackendCommands(CLI::App& app, CommandList& commands) {
    addPassCommand(app, commands, "allocate", "run one allocation pass: ask the backend to allocate lines",
                   "allocation pass", "allocated", [](int jobs) { return CCAllocation().pass(jobs); });
    addPassCommand(app, commands, "backend-status",
                   "run one status pass: pass billed lines' billing step to the backend", "status pass", "billed",
                   [](int jobs) { return CCOrderStatus().pass(jobs); });
}

}  // namespace qel::cli
