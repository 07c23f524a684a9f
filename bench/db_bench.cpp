// Prints what the database layer costs: opening and closing a connection through the pool
// against opening a fresh session, and a single-row insert round trip (plain and prepared), on
// SQLite and, when QEL_TEST_PG names a server, on PostgreSQL.
//
//   db_bench [iterations]     (default 2000; PostgreSQL runs a tenth of them for fresh opens)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/db_pool.h"
#include "platform/failure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs step once per index from 0 to iterations - 1 and times the whole loop on the steady clock,
// so the printed figure is the mean per call; for example, 2000 calls in 0.5 s print 250.0 us/op.
// iterations must be at least 1, or the division is by zero.
void report(const char* database, const char* what, int iterations, const std::function<void(int)>& step) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) step(i);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("%-10s %-34s %8.1f us/op  (%d ops)\n", database, what, micros / iterations, iterations);
}

void benchDatabase(const char* database, const std::string& uri, int iterations, int freshIterations) {
    report(database, "open+close via pool", iterations, [&](int) {
        qel::Connection connection;
        connection.open(uri);
        connection.close();
    });
    // The session that openSession returns is discarded, so each step pays for one open and the
    // teardown of what it returned.
    report(database, "open+close fresh session", freshIterations, [&](int) { qel::openSession(uri); });

    // One connection serves the table and every insert; a TEMP table is local to this connection's
    // session.
    qel::Connection connection;
    connection.open(uri);
    connection.executeScript(
        "CREATE TEMP TABLE bench_row (id INTEGER PRIMARY KEY, name VARCHAR(40), amount DOUBLE PRECISION)");
    // The id ranges keep the primary key unique across the three insert rows: with 2000 iterations
    // the plain inserts use 0–1999, the prepared ones 2000–3999, and those in the transaction
    // 4000–5999.
    report(database, "insert one row", iterations, [&](int i) {
        connection.execute("INSERT INTO bench_row (id, name, amount) VALUES (?, ?, ?)", {i, "row", i * 0.5});
    });
    // Prepared once and reused by both prepared rows, so preparing is not part of either timing.
    qel::Command insert = connection.prepare("INSERT INTO bench_row (id, name, amount) VALUES (?, ?, ?)");
    report(database, "insert one row, prepared", iterations, [&](int i) {
        insert.execute({iterations + i, "row", i * 0.5});
    });
    connection.beginTrans();
    report(database, "insert one row, prepared, in a txn", iterations, [&](int i) {
        insert.execute({2 * iterations + i, "row", i * 0.5});
    });
    // The commit runs after its row is printed, so its cost is not in the measured time.
    connection.commitTrans();
    connection.close();
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0, which is raised to 1.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    // The process id in the name keeps runs that overlap from sharing one directory.
    const std::string dir = "/tmp/qel-db-bench." + std::to_string(getpid());
    std::filesystem::create_directories(dir);

    const bool finished = qel::runGuarded(
        [&] {
            benchDatabase("sqlite", "sqlite:" + dir + "/bench.db", iterations, iterations);
            if (const char* pg = std::getenv("QEL_TEST_PG"); pg != nullptr && *pg != '\0') {
                // Fresh PostgreSQL opens run a tenth of the iterations and never fewer than one:
                // 2000 gives 200, and 5 gives 1.
                benchDatabase("postgresql", pg, iterations, std::max(1, iterations / 10));
            } else {
                std::printf("postgresql skipped: QEL_TEST_PG is not set\n");
            }
        },
        [](const qel::ErrorState& failure) {
            std::fprintf(stderr, "db_bench failed: %s\n", failure.Description.c_str());
        });
    qel::DbPool::instance().clear();
    std::filesystem::remove_all(dir);
    // The exit code is 1 only when runGuarded reports that the work did not finish.
    return finished ? 0 : 1;
}
