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

// Error entries (severity 0) among the log entries written since `before`.
size_t errorsSince(size_t before) {
    std::ifstream in(logFilePath());
    size_t index = 0;
    size_t errors = 0;
    for (std::string line; std::getline(in, line); ++index) {
        if (index < before) continue;
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded() && entry.value("severity", 2) == 0) ++errors;
    }
    return errors;
}

int runPass(const std::string& command, const std::string& what, const std::function<void()>& pass) {
    const size_t before = logEntryCount();
    const int code = runReporting(command, [&](int& result) {
        pass();
        const size_t written = logEntryCount() - before;
        std::cout << what << " done: " << logEntriesText(written) << " written (qelorder log shows them)\n";
        printOrdersInFulfilment();
        if (errorsSince(before) > 0) result = 1;
    });
    return code;
}

}  // namespace

void addBackendCommands(CLI::App& app, CommandList& commands) {
    auto* allocate =
        app.add_subcommand("allocate", "run one allocation pass: ask the backend to allocate lines");
    commands.emplace_back(allocate, [] {
        return runPass("allocate", "allocation pass",
                       [] { Sls_GetComponent<CCAllocationOperations>(kCCAllocationProgId)->Run(); });
    });
    auto* status = app.add_subcommand("backend-status",
                                      "run one status pass: pass billed lines' billing step to the backend");
    commands.emplace_back(status, [] {
        return runPass("backend-status", "status pass",
                       [] { Sls_GetComponent<CCOrderStatusOperations>(kCCOrderStatusProgId)->Run(); });
    });
}

}  // namespace qel::cli
