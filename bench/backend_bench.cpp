// Times the allocation pass (`qelorder --home HOME allocate`) and the status pass (`qelorder
// --home HOME backend-status`) as operators run them, the Release binary on a real home whose
// "kx" backend is the simulated ERP (its own database under the home), against bare work on
// libsqlite3 that does both sides: the shop's (the candidates, the authorisation check per order,
// one UPDATE per line, committed durably every 1,000 lines) and the backend's (per line the
// ERP's line and behaviour look-ups and its update, each call a transaction of its own, as an
// outside system keeps every answer it gives: the shop cannot batch the ERP's commits; WAL with
// synchronous NORMAL, as the simulator opens it). The order lines and the ERP's lines must end the same,
// checked every round. Every run is a process of its own on a fresh copy of the prepared shop;
// ours and bare alternate.
//
//   backend_bench [LINES]     default "15000"; orders of 10 lines
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
#include "bench/bare_db.h"
#include "bench/bench_process.h"
#include "platform/process/clock.h"
#include "sim/backend/erp_state.h"

namespace {

constexpr int kLinesPerOrder = 10;
constexpr int kBatch = 1000;

std::string orderIdOf(int order) {
    std::string id = "B";  // appended: GCC 12 warns falsely on "B" + std::to_string(...) (-Wrestrict)
    id += std::to_string(1000000 + order);
    return id;
}

// Card orders in fulfilment at BIS 1 ("kx4", the simulated ERP), their lines at `lineStatus`,
// each with a fresh authorisation; the ERP knows every sales order and line.
void fillShop(const bench::Shop& shop, int orders, int lineStatus, bool allocatedAtErp) {
    qel::Connection db;
    db.open(shop.connectionString());
    db.executeScript(
        "DELETE FROM ORDERADDRESS; DELETE FROM ORDERLINE; DELETE FROM ORDERHEADER;"
        "UPDATE BISPROPERTY SET VALUE = 'tdsls4100' WHERE BISID = 1 AND NAME = 'componentid';"
        "INSERT INTO BISPROPERTY (BISID, NAME, VALUE) SELECT 1, 'componentid', 'tdsls4100' WHERE NOT EXISTS "
        "(SELECT 1 FROM BISPROPERTY WHERE BISID = 1 AND NAME = 'componentid');");
    {
        qel::Transaction transaction(db);
        qel::Command header = db.prepare(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD, BUSINESSPARTNERID) "
            "VALUES (?, 4, 1, ?, 2, 1)");
        qel::Command line = db.prepare("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES (?, ?, ?)");
        qel::Command authorization = db.prepare(
            "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, AUTH_RCODE, REQUEST_DATETIME) VALUES (?, 1, ?)");
        for (int order = 0; order < orders; ++order) {
            const std::string id = orderIdOf(order);
            header.execute({id, "S" + id});
            for (int n = 1; n <= kLinesPerOrder; ++n) line.execute({id, n, lineStatus});
            authorization.execute({id, qel::Variant(qel::now())});
        }
        transaction.commit();
    }
    db.close();
    qel::sim::ErpState erp(shop.home() + "/backend-sim/erp.db");
    qel::Connection erpDb;
    erpDb.open("sqlite:" + shop.home() + "/backend-sim/erp.db");
    qel::Transaction transaction(erpDb);
    qel::Command header = erpDb.prepare("INSERT INTO ERPSALESORDER (SALESORDERNR, WEBORDERID, BISID) VALUES (?, ?, '1')");
    qel::Command line = erpDb.prepare(
        "INSERT INTO ERPSALESORDERLINE (SALESORDERNR, LINENR, PARTNUMBER, ALLOCATED) VALUES (?, ?, 'P', ?)");
    for (int order = 0; order < orders; ++order) {
        const std::string id = orderIdOf(order);
        header.execute({"S" + id, id});
        for (int n = 1; n <= kLinesPerOrder; ++n) line.execute({"S" + id, n, allocatedAtErp ? 1 : 0});
    }
    transaction.commit();
    erpDb.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::string endState(const bench::ShopCopy& copy) {
    return bench::stateOf(copy.bareTarget(), false,
                          "SELECT ORDERID, LINENR, LINESTATUS, ALLOCATIONDATE IS NOT NULL FROM ORDERLINE ORDER BY "
                          "ORDERID, LINENR") +
           bench::stateOf(copy.home() + "/backend-sim/erp.db", false,
                          "SELECT SALESORDERNR, LINENR, ALLOCATED, ATTEMPTS, STEP FROM ERPSALESORDERLINE ORDER BY "
                          "SALESORDERNR, LINENR");
}

// The ERP's side of one line: the line with its order, the behaviours that may apply to it.
struct ErpSide {
    explicit ErpSide(const std::string& path)
        : db(path),
          line(db.handle(),
               "SELECT l.PARTNUMBER, l.ALLOCATED, l.ATTEMPTS, l.STEP, o.WEBORDERID FROM ERPSALESORDERLINE l INNER JOIN "
               "ERPSALESORDER o ON o.SALESORDERNR = l.SALESORDERNR WHERE l.SALESORDERNR = ? AND l.LINENR = ?"),
          behaviour(db.handle(), "SELECT * FROM ERPBEHAVIOUR WHERE SCOPE = ? AND KEYVALUE = ?"),
          allocate(db.handle(),
                   "UPDATE ERPSALESORDERLINE SET ATTEMPTS = ?, ALLOCATED = 1 WHERE SALESORDERNR = ? AND LINENR = ?"),
          step(db.handle(), "UPDATE ERPSALESORDERLINE SET STEP = ? WHERE SALESORDERNR = ? AND LINENR = ?") {
        db.exec("PRAGMA synchronous=NORMAL");
    }
    // Looks the line and its behaviours up; false when the ERP does not know it.
    bool find(const std::string& salesOrder, int lineNr) {
        line.bind({salesOrder, lineNr});
        if (!line.step()) return false;
        partNumber = line.text(0);
        allocated = line.value(1).toInt64();
        attempts = line.value(2).toInt64();
        stepDone = line.value(3).toInt64();
        const std::string webOrder = line.text(4);
        for (const auto& [scope, key] : {std::pair<std::string, std::string>{"product", partNumber},
                                         {"order", salesOrder}, {"order", webOrder}}) {
            behaviour.bind({scope, key});
            while (behaviour.step()) {
            }
        }
        return true;
    }
    bench::SqliteDb db;
    bench::SqliteStatement line, behaviour, allocate, step;
    std::string partNumber;
    long long allocated = 0, attempts = 0, stepDone = 0;
};

long bareAllocation(const std::string& shopPath, const std::string& erpPath) {
    bench::SqliteDb shop(shopPath);
    ErpSide erp(erpPath);
    bench::SqliteStatement candidates(
        shop.handle(),
        "SELECT ORDERLINE.ALLOCATIONDATE, ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.SALESORDERNR, "
        "ORDERHEADER.BISID FROM ORDERHEADER INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE "
        "ORDERHEADER.SALESORDERNR IS NOT NULL AND LINESTATUS = 0 AND ORDERHEADER.ORDERSTATUS = 4 ORDER BY "
        "ORDERLINE.ORDERID");
    bench::SqliteStatement authorization(shop.handle(),
                                         "SELECT MAX(REQUEST_DATETIME) FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = "
                                         "? AND AUTH_RCODE = 1");
    bench::SqliteStatement update(
        shop.handle(), "UPDATE ORDERLINE SET LINESTATUS = 1, ALLOCATIONDATE = ? WHERE ORDERID = ? AND LINENR = ?");
    struct Line {
        std::string orderId, salesOrder;
        int lineNr;
    };
    std::vector<Line> lines;
    candidates.bind({});
    while (candidates.step()) lines.push_back({candidates.text(1), candidates.text(3), static_cast<int>(candidates.value(2).toInt64())});
    std::string checked;
    long done = 0;
    for (const Line& line : lines) {
        if (done % kBatch == 0) shop.exec("BEGIN");
        if (line.orderId != checked) {
            authorization.bind({line.orderId});
            authorization.step();
            checked = line.orderId;
        }
        erp.db.exec("BEGIN IMMEDIATE");
        if (!erp.find(line.salesOrder, line.lineNr)) bench::bareFailure("the ERP lacks a line");
        if (erp.allocated == 0) erp.allocate.run({erp.attempts + 1, line.salesOrder, line.lineNr});
        erp.db.exec("COMMIT");
        update.run({qel::Variant(qel::now()), line.orderId, line.lineNr});
        if (++done % kBatch == 0) shop.exec("COMMIT");
    }
    if (done % kBatch != 0) shop.exec("COMMIT");
    return done;
}

long bareStatusPass(const std::string& shopPath, const std::string& erpPath) {
    bench::SqliteDb shop(shopPath);
    ErpSide erp(erpPath);
    bench::SqliteStatement candidates(
        shop.handle(),
        "SELECT ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.BISID, ORDERHEADER.SALESORDERNR FROM ORDERHEADER "
        "INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID WHERE LINESTATUS = 2 AND "
        "ORDERHEADER.ORDERSTATUS = 4");
    bench::SqliteStatement parameter(shop.handle(), "SELECT VALUE FROM SALESPARAMETER WHERE NAME = ?");
    bench::SqliteStatement update(shop.handle(), "UPDATE ORDERLINE SET LINESTATUS = 3 WHERE LINENR = ? AND ORDERID = ?");
    parameter.bind({"BackendSalesOrderType BillingStepNumber"});
    if (!parameter.step()) bench::bareFailure("no billing step number");
    const long long stepNumber = parameter.value(0).toInt64();
    struct Line {
        std::string orderId, salesOrder;
        int lineNr;
    };
    std::vector<Line> lines;
    candidates.bind({});
    while (candidates.step()) lines.push_back({candidates.text(0), candidates.text(3), static_cast<int>(candidates.value(1).toInt64())});
    long done = 0;
    for (const Line& line : lines) {
        if (done % kBatch == 0) shop.exec("BEGIN");
        erp.db.exec("BEGIN IMMEDIATE");
        if (!erp.find(line.salesOrder, line.lineNr)) bench::bareFailure("the ERP lacks a line");
        if (erp.allocated == 0 || erp.stepDone >= stepNumber) bench::bareFailure("a line the ERP cannot bill");
        erp.step.run({stepNumber, line.salesOrder, line.lineNr});
        erp.db.exec("COMMIT");
        update.run({line.lineNr, line.orderId});
        if (++done % kBatch == 0) shop.exec("COMMIT");
    }
    if (done % kBatch != 0) shop.exec("COMMIT");
    return done;
}

void benchPass(const std::string& work, const std::string& command, int lines) {
    const int orders = (lines + kLinesPerOrder - 1) / kLinesPerOrder;
    const bool status = command == "backend-status";
    bench::Shop shop(false, status ? "status" : "allocation");
    fillShop(shop, orders, status ? 2 : 0, status);
    bench::pointShopAtErp(shop.connectionString(), shop.home());
    shop.settle();
    const bench::Comparison runs = bench::compareRuns(
        shop, work,
        [&](const bench::ShopCopy& copy) {
            bench::useErpOf(copy.home());
            const bench::ProcessRun run = bench::runOurs(copy.home(), {command});
            bench::expectCount(copy.bareTarget(), false,
                               "SELECT COUNT(*) FROM ORDERLINE WHERE LINESTATUS = " + std::string(status ? "3" : "1"),
                               orders * kLinesPerOrder, "lines ours moved");
            return run;
        },
        [&](const bench::ShopCopy& copy) {
            return bench::runBare(status ? "status" : "allocation",
                                  {copy.bareTarget(), copy.home() + "/backend-sim/erp.db"});
        },
        endState);
    runs.report(work, "SQLite", orders * kLinesPerOrder, "lines", "shop lines, ERP lines");
}

int bareMain(const std::string& kind, const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    const long done = kind == "status" ? bareStatusPass(args[0], args[1]) : bareAllocation(args[0], args[1]);
    std::printf("%ld\n", done);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        for (int n : bench::sizes(argc > 1 ? argv[1] : "15000")) {
            benchPass("allocation", "allocate", n);
            benchPass("status pass", "backend-status", n);
        }
    });
}
