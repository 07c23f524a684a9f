// The shop's own subcommands: init, cycle, status and log.
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "host/home.h"
#include "host/korvex_log.h"
#include "host/shop_setup.h"
#include "lib/guard.h"
#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/card_vault.h"

namespace qel::cli {

namespace {

// Creates or upgrades the shop home, opens the shop database and brings its schema up to date.
// With --sample it loads the sample data before preparing the card store, then prints the schema
// version that initSchema returns.
int runInit(bool sample, const std::string& database) {
    return runReporting("init", [&](int&) {
        const std::string home = homeFolder();
        // An empty --database means the default connection string derived from the home folder.
        const std::string connectionString = database.empty() ? defaultConnectionString(home) : database;
        createShopHome(home, connectionString);
        // The home was just written with its connection string, so the cached value is dropped
        // before Sls_ConnectionString is asked for it.
        Sls_ResetConnectionStringCache();
        Connection connection;
        connection.open(Sls_ConnectionString());
        const int version = initSchema(connection);
        if (sample) loadSampleData(connection, home);
        prepareCardStore(connection);
        std::cout << "shop at " << home << ": schema version " << version
                  << (sample ? ", sample data loaded" : "") << "\n";
    });
}

int runCycle(double waitSeconds) {
    // Counted before the cycle runs, so both the difference afterwards and errorLinesSince cover
    // only the entries added since.
    const size_t before = logEntryCount();
    const int code = runHoldingLease("cycle", waitSeconds, [&](int& result) {
        auto cycle = Sls_GetComponent<CCOrderProcessOperations>(kCCOrderProcessProgId);
        cycle->Run();
        std::cout << "cycle done: " << logEntriesText(logEntryCount() - before)
                  << " written (qelorder log shows them)\n";
        // The cycle reports its failures only to the log; a scheduler sees them here.
        const std::vector<std::string> errors = errorLinesSince(before);
        for (const std::string& error : errors) std::cerr << "qelorder cycle: ERROR in " << error << "\n";
        if (!errors.empty()) {
            std::cerr << "qelorder cycle: " << errors.size() << " error" << (errors.size() == 1 ? "" : "s")
                      << " during this cycle; qelorder log shows the rest\n";
            // Sets the exit code that runHoldingLease returns to 1; a single error line is enough.
            result = 1;
        }
    });
    return code;
}

int runStatus() {
    return runReporting("status", [](int&) {
        Recordset orders = Sls_GetDisconnectedRecordset(
            "SELECT ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD, BUSINESSPARTNERID FROM "
            "ORDERHEADER "
            "ORDER BY ORDERID",
            Sls_ConnectionString());
        // The heading uses setw without the two-blank rule, so it lines up only while values stay
        // narrower than their widths.
        std::cout << std::left << std::setw(20) << "ORDERID" << std::setw(20) << "STATUS" << std::setw(7)
                  << "BISID" << std::setw(12) << "SALESORDER" << std::setw(16) << "PAYMENT"
                  << "PARTNER\n";
        for (; !orders.eof(); orders.moveNext()) {
            auto show = [&](const char* name) { return textOrEmpty(orders.field(name)); };
            // Two blanks at least between columns, also when a value fills its width.
            auto column = [](const std::string& text, size_t width) {
                // Pads to the width but never with fewer than two blanks. With width 20, "ABC"
                // gets 17 blanks (20 characters in all). A 19-character value gets 2 blanks (21
                // characters), which pushes the later columns right.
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

int runLog(size_t tail) {
    // A missing log file reads as no lines, so the command prints nothing and still returns 0.
    std::ifstream in(logFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A tail of 0 shows every line; otherwise the last tail lines are shown. For example, 12 lines
    // with tail 5 start at index 7, and fewer lines than tail start at 0.
    const size_t start = tail > 0 && lines.size() > tail ? lines.size() - tail : 0;
    for (size_t i = start; i < lines.size(); ++i) {
        // Parsing runs without exceptions, so a line that is not JSON comes back discarded and is
        // skipped. Missing keys fall back to empty text and severity 2.
        const auto entry = nlohmann::json::parse(lines[i], nullptr, false);
        if (entry.is_discarded()) continue;
        std::cout << readableLogEntry(entry.value("time", ""), entry.value("severity", int16_t{2}),
                                      entry.value("source", ""), entry.value("text", ""));
    }
    return 0;
}

}  // namespace

void addShopCommands(CLI::App& app, CommandList& commands) {
    auto* init = app.add_subcommand("init", "create or upgrade the shop under the home folder");
    // Option values live in statics because the run lambdas capture nothing and are called after
    // parsing has filled them.
    static bool sample = false;
    static std::string database;
    init->add_flag("--sample", sample, "load the sample shop");
    init->add_option("--database", database, "connection string (default: sqlite:<home>/shop.db)");
    commands.emplace_back(init, [] { return runInit(sample, database); });

    auto* cycle = app.add_subcommand("cycle", "run one processing cycle");
    static double cycleWait = 0;
    addWaitOption(cycle, cycleWait);
    commands.emplace_back(cycle, [] { return runCycle(cycleWait); });

    auto* status = app.add_subcommand("status", "list the orders with their status");
    commands.emplace_back(status, [] { return runStatus(); });

    auto* log = app.add_subcommand("log", "show the log readably");
    static size_t tail = 0;
    log->add_option("--tail", tail, "only the last N entries")->check(positiveNumber());
    commands.emplace_back(log, [] { return runLog(tail); });
}

}  // namespace qel::cli
