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
#include "cli/commands.h"
#include "cli/shop_counts.h"
#include "host/korvex_log.h"
#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"

namespace qel::cli {

namespace {

// The lines of the orders at status 4, one order per output line.
void printOrdersInFulfilment() {
    Recordset lines = Sls_GetDisconnectedRecordset(
        "SELECT ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERLINE.LINESTATUS FROM ORDERHEADER INNER JOIN "
        "ORDERLINE ON "
        "ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE ORDERHEADER.ORDERSTATUS = 4 ORDER BY "
        "ORDERLINE.ORDERID, "
        "ORDERLINE.LINENR",
        Sls_ConnectionString());
    if (lines.isEmpty()) {
        std::cout << "no order in fulfilment\n";
        return;
    }
    std::string current;
    for (; !lines.eof(); lines.moveNext()) {
        const std::string orderId = textOrEmpty(lines.field("ORDERID"));
        if (orderId != current) {
            std::cout << (current.empty() ? "" : "\n") << "order " << orderId << ":";
            current = orderId;
        }
        std::cout << " line " << textOrEmpty(lines.field("LINENR")) << " "
                  << lineStatusLabel(lines.field("LINESTATUS")) << ";";
    }
    std::cout << "\n";
}

std::string linesText(int64_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

int runPass(const std::string& command, const std::string& what, double waitSeconds,
            const std::function<void()>& pass, const std::function<std::string(const ShopCounts&)>& summary) {
    const size_t before = logEntryCount();
    const int code = runHoldingLease(command, waitSeconds, [&](int& result) {
        const ShopCounts standing = countShop();
        pass();
        const ShopCounts moved = countShop() - standing;
        const size_t written = logEntryCount() - before;
        std::cout << what << " done: " << logEntriesText(written) << " written (qelorder log shows them)\n";
        printOrdersInFulfilment();
        const size_t errors = errorLinesSince(before).size();
        std::cout << command << ": " << summary(moved) << ", " << errors
                  << (errors == 1 ? " error" : " errors") << "\n";
        if (errors > 0) result = 1;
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
            [] { Sls_GetComponent<CCAllocationOperations>(kCCAllocationProgId)->Run(); },
            [](const ShopCounts& moved) { return linesText(moved.allocated) + " allocated"; });
    });
    auto* status = app.add_subcommand("backend-status",
                                      "run one status pass: pass billed lines' billing step to the backend");
    static double statusWait = 0;
    addWaitOption(status, statusWait);
    commands.emplace_back(status, [] {
        return runPass(
            "backend-status", "status pass", statusWait,
            [] { Sls_GetComponent<CCOrderStatusOperations>(kCCOrderStatusProgId)->Run(); },
            [](const ShopCounts& moved) { return linesText(moved.billed) + " billed"; });
    });
}

}  // namespace qel::cli
