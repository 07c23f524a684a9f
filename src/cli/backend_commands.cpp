// qelorder allocate and qelorder backend-status: one allocation pass (CCAllocation.Run) or one
// status pass (CCOrderStatus.Run) on their own, outside the cycle, followed by the lines of the
// orders in fulfilment with their statuses.
//
//   qelorder allocate          lines 0 -> 1 once the backend has allocated them
//   qelorder backend-status    lines 2 -> 3 once the backend has taken the billing step
//
// The passes log as they do in the cycle; the exit code is 1 when the pass logged an error.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/shop_counts.h"
#include "host/korvex_log.h"
#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/terminal_text.h"

namespace qel::cli {

namespace {

// The lines of the orders at status 4, one order per output line; as JSON an array of
// {"order_id", "lines": [{"line", "status", "status_name"}]}.
Json ordersInFulfilment(bool print) {
    Recordset lines = Sls_GetDisconnectedRecordset(
        "SELECT ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERLINE.LINESTATUS FROM ORDERHEADER INNER JOIN "
        "ORDERLINE ON "
        "ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE ORDERHEADER.ORDERSTATUS = 4 ORDER BY "
        "ORDERLINE.ORDERID, "
        "ORDERLINE.LINENR",
        Sls_ConnectionString());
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

// `movedKey` names the count in JSON ("allocated", "billed").
int runPass(const std::string& command, const std::string& what, double waitSeconds,
            const std::function<void()>& pass, const std::string& movedKey,
            const std::function<int64_t(const ShopCounts&)> movedOf) {
    const size_t before = logEntryCount();
    const bool json = globalOptions().json;
    const int code = runHoldingLease(command, waitSeconds, [&](int& result) {
        const ShopCounts standing = countShop();
        pass();
        const ShopCounts moved = countShop() - standing;
        const size_t written = logEntryCount() - before;
        const std::vector<std::string> errors = errorLinesSince(before);
        for (const std::string& error : errors)
            std::cerr << "qelorder " << command << ": ERROR in " << error << "\n";
        if (!errors.empty()) result = 1;
        if (json) {
            printJson({{movedKey, movedOf(moved)},
                       {"errors", errors.size()},
                       {"log_entries", written},
                       {"orders_in_fulfilment", ordersInFulfilment(false)}},
                      std::cout);
            return;
        }
        std::cout << what << " done: " << logEntriesText(written) << " written (qelorder log shows them)\n";
        ordersInFulfilment(true);
        std::cout << command << ": " << linesText(movedOf(moved)) << " " << movedKey << ", " << errors.size()
                  << (errors.size() == 1 ? " error" : " errors") << "\n";
    });
    return code;
}

}  // namespace

void addBackendCommands(CLI::App& app, CommandList& commands) {
    auto* allocate =
        app.add_subcommand("allocate", "run one allocation pass: ask the backend to allocate lines");
    static double allocateWait = 0;
    addWaitOption(allocate, allocateWait);
    commands.emplace_back(allocate, [] {
        return runPass(
            "allocate", "allocation pass", allocateWait,
            [] { Sls_GetComponent<CCAllocationOperations>(kCCAllocationProgId)->Run(); }, "allocated",
            [](const ShopCounts& moved) { return moved.allocated; });
    });
    auto* status = app.add_subcommand("backend-status",
                                      "run one status pass: pass billed lines' billing step to the backend");
    static double statusWait = 0;
    addWaitOption(status, statusWait);
    commands.emplace_back(status, [] {
        return runPass(
            "backend-status", "status pass", statusWait,
            [] { Sls_GetComponent<CCOrderStatusOperations>(kCCOrderStatusProgId)->Run(); }, "billed",
            [](const ShopCounts& moved) { return moved.billed; });
    });
}

}  // namespace qel::cli
