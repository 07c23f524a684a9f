// Times billing fulfilment as operators run it (`qelorder --home HOME cycle`, the Release binary on
// a real home where fulfilment is the only work waiting: orders in status 4 whose lines are all
// billed, and one order whose line waits for its capture) against bare work on libsqlite3 / libpq: the
// same query and one UPDATE per order in one durable commit. The orders must end the same,
// checked every round. Every run is a process of its own on a fresh copy of the prepared shop;
// ours and bare alternate. On PostgreSQL too when QEL_TEST_PG names a server.
//
//   fulfill_billing_bench [ORDERS]     default "100000"
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
//
// The bare work (`--bare sqlite|pg TARGET`) is also the last phase of the whole cycle's bare
// work (bench/cycle_bench.cpp).
#include "bench/bare_db.h"
#include "bench/bench_process.h"

namespace {

constexpr const char* kReady =
    "SELECT ORDERID FROM ORDERHEADER as a WHERE ORDERSTATUS = 4 AND NOT EXISTS (SELECT ORDERID FROM ORDERLINE as b "
    "WHERE a.ORDERID = b.ORDERID AND b.LINESTATUS < 3)";
constexpr const char* kFulfilled = "UPDATE ORDERHEADER SET ORDERSTATUS = 5 WHERE ORDERID = ?";

// `orders` orders in status 4, each with two billed lines, and one order whose line waits for its
// capture (no step of the cycle moves it).
void fillOrders(const bench::Shop& shop, int orders) {
    qel::Connection connection;
    connection.open(shop.connectionString());
    connection.executeScript("DELETE FROM ORDERADDRESS; DELETE FROM ORDERLINE; DELETE FROM ORDERHEADER;");
    qel::Transaction transaction(connection);
    qel::Command header = connection.prepare("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, 4)");
    qel::Command line = connection.prepare("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES (?, ?, 3)");
    for (int i = 0; i < orders; ++i) {
        std::string id = "B";  // appended: GCC 12 warns falsely on "B" + std::to_string(...) (-Wrestrict)
        id += std::to_string(1000000 + i);
        header.execute({id});
        line.execute({id, 1});
        line.execute({id, 2});
    }
    header.execute({std::string("OPEN")});
    connection.execute("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES ('OPEN', 1, 1)");
    transaction.commit();
}

long bareSqliteFulfil(const std::string& path) {
    bench::SqliteDb db(path);
    bench::SqliteStatement ready(db.handle(), kReady), update(db.handle(), kFulfilled);
    std::vector<std::string> ids;
    ready.bind({});
    while (ready.step()) ids.push_back(ready.text(0));
    db.exec("BEGIN");
    for (const std::string& id : ids) update.run({id});
    db.exec("COMMIT");
    return static_cast<long>(ids.size());
}

long barePgFulfil(const std::string& connectionString) {
    bench::PgDb db(connectionString);
    PGresult* ready = db.run(kReady);
    db.exec("BEGIN");
    PQclear(PQprepare(db.handle(), "u", "UPDATE ORDERHEADER SET ORDERSTATUS = 5 WHERE ORDERID = $1", 1, nullptr));
    for (int r = 0; r < PQntuples(ready); ++r) {
        const char* id[] = {PQgetvalue(ready, r, 0)};
        PGresult* updated = PQexecPrepared(db.handle(), "u", 1, id, nullptr, nullptr, 0);
        if (PQresultStatus(updated) != PGRES_COMMAND_OK) bench::bareFailure(PQerrorMessage(db.handle()));
        PQclear(updated);
    }
    db.exec("COMMIT");
    const long moved = PQntuples(ready);
    PQclear(ready);
    return moved;
}

std::string ordersState(const bench::ShopCopy& copy, bool postgres) {
    return bench::stateOf(copy.bareTarget(), postgres, "SELECT ORDERID, ORDERSTATUS FROM ORDERHEADER ORDER BY ORDERID");
}

void benchFulfil(bool postgres, int orders) {
    bench::Shop shop(postgres, "billing");
    fillOrders(shop, orders);
    shop.settle();
    const bench::Comparison runs = bench::compareRuns(
        shop, "fulfilled orders",
        [&](const bench::ShopCopy& copy) {
            const bench::ProcessRun run = bench::runOurs(copy.home(), {"cycle"});
            bench::expectCount(copy.bareTarget(), postgres, "SELECT COUNT(*) FROM ORDERHEADER WHERE ORDERSTATUS = 5",
                               orders, "orders ours fulfilled");
            return run;
        },
        [&](const bench::ShopCopy& copy) { return bench::runBare(postgres ? "pg" : "sqlite", {copy.bareTarget()}); },
        [&](const bench::ShopCopy& copy) { return ordersState(copy, postgres); });
    runs.report("billing fulfilment", shop.database(), orders, "orders", "status of every order");
}

int bareMain(const std::string& kind, const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    std::printf("%ld\n", kind == "pg" ? barePgFulfil(args[0]) : bareSqliteFulfil(args[0]));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        const std::vector<int> sizes = bench::sizes(argc > 1 ? argv[1] : "100000");
        for (int n : sizes) benchFulfil(false, n);
        if (!bench::postgresWanted()) {
            std::printf("# PostgreSQL skipped: QEL_TEST_PG is not set\n");
            return;
        }
        for (int n : sizes) benchFulfil(true, n);
    });
}
