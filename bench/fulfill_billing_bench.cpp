// Times billing fulfilment (CCOrderProcess.FulfillBilling) over many orders in status 4, and in
// the same run the bare work: the same query and the same updates in one transaction on a
// connection of its own. Prints both times and their ratio, on SQLite and, when QEL_TEST_PG names a server,
// on PostgreSQL (in a database of its own that is dropped afterwards).
//
//   fulfill_billing_bench [orders]     (default 100000)
//   QEL_BENCH_REPEAT   runs of each (default 3); medians are printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/register_all.h"
#include "bench/bench_shop.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "orderprocess/cc_order_process.h"
#include "platform/db/connection.h"
#include "platform/db/db_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Puts `orders` orders in status 4, each with two billed lines, and one open order.
void fillOrders(qel::Connection& connection, int orders) {
    connection.execute("DELETE FROM ORDERLINE");
    connection.execute("DELETE FROM ORDERHEADER");
    qel::Transaction transaction(connection);
    qel::Command header = connection.prepare("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, 4)");
    qel::Command line =
        connection.prepare("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES (?, ?, 3)");
    for (int i = 0; i < orders; ++i) {
        const std::string id = "B" + std::to_string(1000000 + i);
        header.execute({id});
        line.execute({id, 1});
        line.execute({id, 2});
    }
    header.execute({std::string("OPEN")});
    connection.execute("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES ('OPEN', 1, 2)");
    transaction.commit();
    // Fresh statistics, as a running shop has them: without them PostgreSQL may plan the
    // NOT EXISTS of the billing query as a nested scan of all lines for every order.
    connection.execute("ANALYZE");
}

long fulfilled(qel::Connection& connection) {
    return static_cast<long>(
        connection.query("SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS = 5").field("N").toInt64());
}

double timeOurs() {
    const auto start = Clock::now();
    qel::CCOrderProcess::FulfillBilling();
    return secondsSince(start);
}

// The same query and the same updates in one transaction, on a connection of its own.
double timeBare(const std::string& connectionString) {
    const auto start = Clock::now();
    qel::Connection connection;
    connection.open(connectionString);
    qel::Recordset rows = connection.query(
        "SELECT ORDERID FROM ORDERHEADER as a WHERE ORDERSTATUS = 4 AND NOT EXISTS (SELECT ORDERID FROM "
        "ORDERLINE as b WHERE a.ORDERID = b.ORDERID AND b.LINESTATUS < 3)");
    qel::Command update = connection.prepare("UPDATE ORDERHEADER SET ORDERSTATUS = 5 WHERE ORDERID = ?");
    qel::Transaction transaction(connection);
    for (; !rows.eof(); rows.moveNext()) update.execute({rows.field("ORDERID")});
    transaction.commit();
    connection.close();
    return secondsSince(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// QEL_BENCH_REPEAT runs of each (default 3), ours and the bare work in turn, each on freshly
// filled orders; prints the medians.
void measure(const char* database, const std::string& connectionString, int orders) {
    const bool postgres = std::string(database) == "PostgreSQL";
    const std::string home = fs::temp_directory_path() / ("qel-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    qel::createShopHome(home, connectionString);
    qel::setHomeFolder(home);
    qel::Sls_ResetConnectionStringCache();
    {
        qel::Connection connection;
        connection.open(connectionString);
        qel::initSchema(connection);
    }
    const char* repeatText = std::getenv("QEL_BENCH_REPEAT");
    const int repeats = std::max(1, repeatText != nullptr ? std::atoi(repeatText) : 3);
    std::vector<double> oursTimes, bareTimes;
    long moved = 0, bareMoved = 0;
    auto prepare = [&] {
        qel::Connection connection;
        connection.open(connectionString);
        fillOrders(connection, orders);
        connection.close();
        bench::settleDatabase(connectionString, postgres);
    };
    auto count = [&] {
        qel::Connection connection;
        connection.open(connectionString);
        return fulfilled(connection);
    };
    for (int r = 0; r < repeats; ++r) {
        // The one that runs first alternates, so that a drift of the machine touches both alike.
        for (int turn = 0; turn < 2; ++turn) {
            prepare();
            if ((turn + r) % 2 == 0) {
                oursTimes.push_back(timeOurs());
                moved = count();
            } else {
                bareTimes.push_back(timeBare(connectionString));
                bareMoved = count();
            }
        }
    }
    qel::DbPool::instance().clear();
    fs::remove_all(home);

    const double component = median(oursTimes), bare = median(bareTimes);
    std::printf("# %s runs, ours:", database);
    for (double t : oursTimes) std::printf(" %.3f", t);
    std::printf("  bare:");
    for (double t : bareTimes) std::printf(" %.3f", t);
    std::printf("\n");
    std::printf(
        "# %-10s %7d orders  FulfillBilling %8.3f s (%ld moved)  bare work %8.3f s (%ld moved)  ratio %.2f "
        "(medians of %d)\n",
        database, orders, component, moved, bare, bareMoved, component / bare, repeats);
    // The line scripts/bench.sh gathers into its table.
    std::printf("RESULT|billing fulfilment|%s|%d|%.3f|%.3f|%.2f|<= 1.1\n", database, orders, component, bare,
                component / bare);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int orders = argc > 1 ? std::atoi(argv[1]) : 100000;
    qel::registerAllComponents();
    bool ok = qel::runGuarded(
        [&] {
            const std::string file =
                fs::temp_directory_path() / ("qel-bench-" + std::to_string(getpid()) + ".db");
            measure("SQLite", "sqlite:" + file, orders);
            fs::remove(file);
            fs::remove(file + "-wal");
            fs::remove(file + "-shm");
            if (const char* server = std::getenv("QEL_TEST_PG"); server && *server) {
                const std::string name = "qel_bench_" + std::to_string(getpid());
                {
                    qel::Connection admin;
                    admin.open(server);
                    admin.execute("CREATE DATABASE " + name);
                }
                std::string uri = server;
                uri = uri.substr(0, uri.rfind('/') + 1) + name;
                measure("PostgreSQL", uri, orders);
                qel::DbPool::instance().clear();
                qel::Connection admin;
                admin.open(server);
                admin.execute("DROP DATABASE " + name + " WITH (FORCE)");
            } else {
                std::printf("PostgreSQL skipped: QEL_TEST_PG is not set\n");
            }
        },
        [](const qel::ErrorState& failure) {
            std::fprintf(stderr, "failed: %s\n", failure.Description.c_str());
        });
    return ok ? 0 : 1;
}
