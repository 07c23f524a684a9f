// Times the confirmation import as operators run it (`qelorder --home HOME confirm --bisid 1`,
// the Release binary on a real home, the EDI confirmation file where the export-file definition
// names it) against bare work on libsqlite3 / libpq: reading the same lines, per pair the same
// select and the same update with prepared statements, all in one durable commit, then the file
// removed. The orders
// must end the same (status and sales order number), checked every round. The import of the
// same pairs as a BizTalk XML document is timed and measured for memory too. Every run is a
// process of its own on a fresh copy of the prepared shop; ours and bare alternate.
//
//   confirm_bench [SQLITE_SIZES [PG_SIZES]]     defaults "100000" and "" (PostgreSQL needs QEL_TEST_PG)
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
#include <fstream>

#include "bench/bare_db.h"
#include "bench/bench_process.h"

namespace {

using qel::Variant;

void writeFiles(const std::string& edi, const std::string& xml, int pairs) {
    std::ofstream lines(edi, std::ios::binary);
    std::ofstream document(xml, std::ios::binary);
    document << "<?xml version=\"1.0\"?>\r\n<BizTalk xmlns=\"urn:schemas-biztalk-org:biztalk-0_81\"><Header/>"
                "<Body><QelOrderConfirmation "
                "xmlns=\"urn:schemas-biztalk-org:norda-com/QelOrderConfirmation\">\r\n";
    char line[64];
    for (int i = 0; i < pairs; ++i) {
        std::snprintf(line, sizeof line, "B%07d,S%07d\r\n", i, i);
        lines << line;
        std::snprintf(line, sizeof line, "<SalesOrder><WebOrderId>B%07d</WebOrderId>", i);
        document << line;
        std::snprintf(line, sizeof line, "<SalesOrderNr>S%07d</SalesOrderNr></SalesOrder>\r\n", i);
        document << line;
    }
    document << "</QelOrderConfirmation></Body></BizTalk>\r\n";
}

constexpr const char* kSelect = "SELECT WEBPAYMENTMETHOD, ACKNOWLEDGEMENTURL FROM ORDERHEADER WHERE ORDERID = ?";
constexpr const char* kUpdate =
    "UPDATE ORDERHEADER SET ORDERSTATUS = ?, SALESORDERNR = ? WHERE ORDERID = ? AND ORDERSTATUS = 1";

// The pairs of the confirmation file: web order id, sales order number.
std::vector<std::pair<std::string, std::string>> pairsOf(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) bench::bareFailure("cannot read " + file);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const size_t at = line.find(',');
        if (at == std::string::npos || at == 0) continue;
        pairs.emplace_back(line.substr(0, at), line.substr(at + 1));
    }
    std::fclose(in);
    return pairs;
}

// The status a confirmed order moves to: card orders to fulfilment, requisitions to their
// acknowledgement, the others to confirmed.
int confirmedStatus(const Variant& method, const Variant& url) {
    return !method.isNull() && method.toDouble() == 2 ? 4 : !url.isNull() && !url.toText().empty() ? 2 : 6;
}

long bareSqliteImport(const std::string& path, const std::string& file) {
    const auto pairs = pairsOf(file);
    bench::SqliteDb db(path);
    bench::SqliteStatement select(db.handle(), kSelect), update(db.handle(), kUpdate);
    long applied = 0;
    db.exec("BEGIN");
    for (const auto& [key, salesOrder] : pairs) {
        select.bind({key});
        if (!select.step()) continue;
        const int status = confirmedStatus(select.value(0), select.value(1));
        update.run({status, salesOrder, key});
        ++applied;
    }
    db.exec("COMMIT");
    // The file is used up once its pairs are committed, as ours removes it.
    if (std::remove(file.c_str()) != 0) bench::bareFailure(std::string("cannot remove ") + file);
    return applied;
}

long barePgImport(const std::string& connectionString, const std::string& file) {
    const auto pairs = pairsOf(file);
    bench::PgDb db(connectionString);
    PGconn* conn = db.handle();
    for (const auto& [name, sql] : {std::pair{"s", kSelect}, std::pair{"u", kUpdate}}) {
        const bench::PgStatementText text = bench::pgPlaceholders(sql);
        PQclear(PQprepare(conn, name, text.sql.c_str(), text.parameterCount, nullptr));
    }
    long applied = 0;
    db.exec("BEGIN");
    for (const auto& [key, salesOrder] : pairs) {
        const char* one[] = {key.c_str()};
        PGresult* found = PQexecPrepared(conn, "s", 1, one, nullptr, nullptr, 0);
        if (PQresultStatus(found) != PGRES_TUPLES_OK) bench::bareFailure(PQerrorMessage(conn));
        if (PQntuples(found) == 0) {
            PQclear(found);
            continue;
        }
        const Variant method = PQgetisnull(found, 0, 0) ? Variant::null() : Variant(std::string(PQgetvalue(found, 0, 0)));
        const Variant url = PQgetisnull(found, 0, 1) ? Variant::null() : Variant(std::string(PQgetvalue(found, 0, 1)));
        PQclear(found);
        const std::string status = std::to_string(confirmedStatus(method, url));
        const char* params[] = {status.c_str(), salesOrder.c_str(), key.c_str()};
        PGresult* updated = PQexecPrepared(conn, "u", 3, params, nullptr, nullptr, 0);
        if (PQresultStatus(updated) != PGRES_COMMAND_OK) bench::bareFailure(PQerrorMessage(conn));
        PQclear(updated);
        ++applied;
    }
    db.exec("COMMIT");
    // The file is used up once its pairs are committed, as ours removes it.
    if (std::remove(file.c_str()) != 0) bench::bareFailure(std::string("cannot remove ") + file);
    return applied;
}

std::string ordersState(const bench::ShopCopy& copy, bool postgres) {
    return bench::stateOf(copy.bareTarget(), postgres,
                          "SELECT ORDERID, ORDERSTATUS, SALESORDERNR FROM ORDERHEADER ORDER BY ORDERID");
}

void setConfirmationType(const bench::ShopCopy& copy, bool postgres) {
    const std::string sql =
        "UPDATE ORDEREXPORTFILE SET CONFIRMATIONMESSAGETYPE = '1', CONFIRMATIONFILENAME = 'edi/in/confirm.xml' "
        "WHERE BISID = 1";
    if (postgres) {
        bench::PgDb(copy.bareTarget()).exec(sql);
    } else {
        bench::SqliteDb(copy.bareTarget()).exec(sql);
    }
}

void benchConfirm(bool postgres, int pairs) {
    bench::Shop shop(postgres, "confirm");
    {
        qel::Connection connection;
        connection.open(shop.connectionString());
        bench::fillConfirmOrders(connection, pairs);
    }
    // The files wait where the definition of BIS 1 names them; each copy of the home has its own.
    writeFiles(shop.home() + "/edi/in/confirm.txt", shop.home() + "/edi/in/confirm.xml", pairs);
    shop.settle();
    bench::Comparison runs = bench::compareRuns(
        shop, "confirmed orders",
        [&](const bench::ShopCopy& copy) {
            const bench::ProcessRun run = bench::runOurs(copy.home(), {"confirm", "--bisid", "1"});
            bench::expectCount(copy.bareTarget(), postgres, "SELECT COUNT(*) FROM ORDERHEADER WHERE ORDERSTATUS <> 1",
                               pairs, "orders ours confirmed");
            return run;
        },
        [&](const bench::ShopCopy& copy) {
            return bench::runBare(postgres ? "pg" : "sqlite", {copy.bareTarget(), copy.home() + "/edi/in/confirm.txt"});
        },
        [&](const bench::ShopCopy& copy) { return ordersState(copy, postgres); });
    // The same pairs as an XML document: ours only, against the bare EDI import.
    std::vector<double> xmlTimes;
    std::string ediEnd;
    {
        bench::ShopCopy copy(shop, "e");
        bench::runOurs(copy.home(), {"confirm", "--bisid", "1"});
        ediEnd = ordersState(copy, postgres);
    }
    for (int r = 0; r < bench::repeats(); ++r) {
        bench::ShopCopy copy(shop, "x");
        setConfirmationType(copy, postgres);
        xmlTimes.push_back(bench::runOurs(copy.home(), {"confirm", "--bisid", "1"}).seconds);
        runs.same = bench::sameState("orders confirmed from XML", ediEnd, ordersState(copy, postgres)) && runs.same;
    }
    std::printf("# %s %d pairs, runs (s) ours EDI:", shop.database(), pairs);
    for (double t : runs.oursSeconds) std::printf(" %.3f", t);
    std::printf("  bare:");
    for (double t : runs.bareSeconds) std::printf(" %.3f", t);
    std::printf("  ours XML:");
    for (double t : xmlTimes) std::printf(" %.3f", t);
    std::printf("\n");
    bench::printResult("confirmation import peak RSS MB", shop.database(), pairs, bench::median(runs.oursMb),
                       bench::median(runs.bareMb), "<= 2");
    bench::printResult("XML confirmation import vs bare EDI", shop.database(), pairs, bench::median(xmlTimes),
                       bench::median(runs.bareSeconds), "-");
    runs.report("confirmation import", shop.database(), pairs, "pairs",
                "status, sales order of every order; the XML import too");
}

int bareMain(const std::string& kind, const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    const long applied = kind == "pg" ? barePgImport(args[0], args[1]) : bareSqliteImport(args[0], args[1]);
    std::printf("%ld\n", applied);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        for (int n : bench::sizes(argc > 1 ? argv[1] : "100000")) benchConfirm(false, n);
        const std::vector<int> pgSizes = bench::sizes(argc > 2 ? argv[2] : "");
        if (pgSizes.empty()) return;
        if (!bench::postgresWanted()) {
            std::printf("# PostgreSQL skipped: QEL_TEST_PG is not set\n");
            return;
        }
        for (int n : pgSizes) benchConfirm(true, n);
    });
}
