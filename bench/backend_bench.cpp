// Times an allocation pass (CCAllocation.Run) and a status pass (CCOrderStatus.Run) over many
// order lines against the in-process simulated ERP on SQLite, and in the same run the bare work:
// the same selects and updates in one transaction on one connection, without a backend. Prints
// both times and their ratio.
//
//   backend_bench [lines]     (default 30000; orders of 10 lines on a "kx" BIS instance)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/register_all.h"
#include "backend/cc_allocation.h"
#include "backend/cc_order_status.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "sim/backend/erp_state.h"
#include "sim/backend/register.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLinesPerOrder = 10;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string orderIdOf(int order) {
    return "B" + std::to_string(1000000 + order);
}

void fillShop(qel::Connection& shop, int orders) {
    shop.executeScript(
        "INSERT INTO BISINSTANCE (BISID, BACKENDTYPE, NAME) VALUES (1, 'kx4 Norda 4', 'bench');"
        "INSERT INTO BISPROPERTY (BISID, NAME, VALUE) VALUES (1, 'componentid', 'tdsls4100');"
        "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, BISID) VALUES ('orders.edi', '0', 1);"
        "INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('Reallocation', '4');"
        "INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('Authorization Hard Expiration', '168');"
        "INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('BackendSalesOrderType BillingStepNumber', '70');"
        "INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('EnableFreight', '0');");
    qel::Transaction transaction(shop);
    qel::Command header = shop.prepare(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD) VALUES (?, 4, 1, ?, 2)");
    qel::Command line = shop.prepare("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES (?, ?, 0)");
    qel::Command authorization = shop.prepare(
        "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, AUTH_RCODE, REQUEST_DATETIME) VALUES (?, 1, ?)");
    for (int order = 0; order < orders; ++order) {
        const std::string id = orderIdOf(order);
        header.execute({id, "S" + id});
        for (int n = 1; n <= kLinesPerOrder; ++n) line.execute({id, n});
        authorization.execute({id, qel::Variant(qel::now())});
    }
    transaction.commit();
    shop.execute("ANALYZE");
}

void fillErp(qel::sim::ErpState& erp, int orders) {
    qel::Connection db;
    db.open(erp.connectionString());
    db.execute("DELETE FROM ERPSALESORDERLINE");
    db.execute("DELETE FROM ERPSALESORDER");
    qel::Transaction transaction(db);
    qel::Command header = db.prepare("INSERT INTO ERPSALESORDER (SALESORDERNR, WEBORDERID, BISID) VALUES (?, ?, '1')");
    qel::Command line = db.prepare("INSERT INTO ERPSALESORDERLINE (SALESORDERNR, LINENR, PARTNUMBER) VALUES (?, ?, 'P')");
    for (int order = 0; order < orders; ++order) {
        const std::string id = orderIdOf(order);
        header.execute({"S" + id, id});
        for (int n = 1; n <= kLinesPerOrder; ++n) line.execute({"S" + id, n});
    }
    transaction.commit();
}

long linesAt(qel::Connection& shop, int status) {
    return static_cast<long>(
        shop.query("SELECT COUNT(*) AS N FROM ORDERLINE WHERE LINESTATUS = ?", {status}).field("N").toInt64());
}

void resetLines(qel::Connection& shop, int status) {
    shop.execute("UPDATE ORDERLINE SET LINESTATUS = ?, ALLOCATIONDATE = NULL", {status});
}

// The allocation pass's own database work without a backend: candidates, authorisation check,
// status and date updates.
void bareAllocation(qel::Connection& shop) {
    qel::Transaction transaction(shop);
    qel::Recordset rows = shop.query(
        "SELECT ORDERLINE.ALLOCATIONDATE, ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.SALESORDERNR, "
        "ORDERHEADER.BISID FROM ORDERHEADER INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE "
        "ORDERHEADER.SALESORDERNR IS NOT NULL AND LINESTATUS = 0 AND ORDERHEADER.ORDERSTATUS = 4 ORDER BY "
        "ORDERLINE.ORDERID");
    qel::Command authorization = shop.prepare(
        "SELECT MAX(REQUEST_DATETIME) AS MAX_REQUEST_DATETIME FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? AND "
        "AUTH_RCODE = 1");
    qel::Command allocated = shop.prepare("UPDATE ORDERLINE SET LINESTATUS = 1 WHERE LINENR = ? AND ORDERID = ?");
    qel::Command stamp = shop.prepare("UPDATE ORDERLINE SET ALLOCATIONDATE= ? WHERE ORDERID= ? AND LINENR = ?");
    std::string previous;
    for (; !rows.eof(); rows.moveNext()) {
        const qel::Variant orderId = rows.field("ORDERID");
        if (orderId.toText() != previous) authorization.query({orderId});
        previous = orderId.toText();
        allocated.execute({rows.field("LINENR"), orderId});
        stamp.execute({qel::Variant(qel::now()), orderId, rows.field("LINENR")});
    }
    transaction.commit();
}

void bareStatus(qel::Connection& shop) {
    qel::Transaction transaction(shop);
    qel::Recordset rows = shop.query(
        "SELECT ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.BISID, ORDERHEADER.SALESORDERNR FROM ORDERHEADER "
        "INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE LINESTATUS = 2 AND "
        "ORDERHEADER.ORDERSTATUS = 4");
    qel::Command billed = shop.prepare("UPDATE ORDERLINE SET LINESTATUS = 3 WHERE LINENR = ? AND ORDERID = ?");
    for (; !rows.eof(); rows.moveNext()) billed.execute({rows.field("LINENR"), rows.field("ORDERID")});
    transaction.commit();
}

void bench(int lines) {
    const int orders = (lines + kLinesPerOrder - 1) / kLinesPerOrder;
    const std::string home = fs::temp_directory_path() / ("qel-backend-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    const std::string connectionString = qel::defaultConnectionString(home);
    qel::createShopHome(home, connectionString);
    qel::setHomeFolder(home);
    qel::Connection shop;
    shop.open(connectionString);
    qel::initSchema(shop);
    fillShop(shop, orders);
    qel::sim::ErpState erp;
    fillErp(erp, orders);

    auto start = Clock::now();
    qel::CCAllocation().Run();
    const double allocation = secondsSince(start);
    const long allocated = linesAt(shop, 1);

    shop.execute("UPDATE ORDERLINE SET LINESTATUS = 2");  // the payment run captured them
    start = Clock::now();
    qel::CCOrderStatus().Run();
    const double status = secondsSince(start);
    const long billed = linesAt(shop, 3);

    resetLines(shop, 0);
    start = Clock::now();
    bareAllocation(shop);
    const double bareAllocationTime = secondsSince(start);
    const long bareAllocated = linesAt(shop, 1);
    shop.execute("UPDATE ORDERLINE SET LINESTATUS = 2");
    start = Clock::now();
    bareStatus(shop);
    const double bareStatusTime = secondsSince(start);
    const long bareBilled = linesAt(shop, 3);

    shop.close();
    fs::remove_all(home);
    std::printf("SQLite, %d lines in %d orders, in-process simulated ERP (kx)\n", orders * kLinesPerOrder, orders);
    std::printf("  allocation pass %8.3f s (%ld allocated)  bare work %8.3f s (%ld)  ratio %.1f\n", allocation,
                allocated, bareAllocationTime, bareAllocated, allocation / bareAllocationTime);
    std::printf("  status pass     %8.3f s (%ld billed)     bare work %8.3f s (%ld)  ratio %.1f\n", status, billed,
                bareStatusTime, bareBilled, status / bareStatusTime);
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 30000;
    ::unsetenv("QEL_DATABASE");
    qel::registerAllComponents();
    qel::sim::registerSimulatedBackendComponents();
    const bool ok = qel::runGuarded([&] { bench(lines); },
                                    [](const qel::ErrorState& failure) {
                                        std::fprintf(stderr, "failed: %s\n", failure.Description.c_str());
                                    });
    return ok ? 0 : 1;
}
