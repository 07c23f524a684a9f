// Times the allocation pass (`qelorder --home HOME allocate`) and the status pass (`qelorder
// --home HOME backend-status`) as operators run them, the Release binary on a real home whose
// "kx" backend is the simulated ERP served over HTTP (qelorder-sim's ERP server, hosted by this
// program on loopback), against bare work on libsqlite3 and libcurl that does what any program
// must: the shop's side (the candidates, the authorisation check per order, one UPDATE per line,
// committed durably every 1,000 lines) and per line one call to the same ERP server, on one kept
// connection per job, 8 calls at a time (ours' default number of jobs), each batch of 1,000
// lines asked first and then recorded in one commit. The ERP's own work (its look-ups and its update, each answer a
// transaction of its own, WAL with synchronous NORMAL) is the same for both. The order lines and
// the ERP's lines must end the same, checked every round. Every run is a process of its own on a
// fresh copy of the prepared shop; ours and bare alternate.
//
//   backend_bench [LINES]     default "15000"; orders of 10 lines
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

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

// The ERP's side of one line, as any program reaches the backend ERP: one JSON call over HTTP
// per line to the ERP the shop names (here the simulator the benchmark serves), on one kept
// connection, with the body the shop's ERP components send. The ERP does its own work (its
// look-ups and its update, a transaction per answer) the same for ours and the bare.
struct ErpCalls {
    explicit ErpCalls(std::string erpUrl) : url(std::move(erpUrl) + "/integration"), curl(curl_easy_init()) {
        headers = curl_slist_append(nullptr, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ErpCalls::collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    }
    ~ErpCalls() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    // The call's arguments as the ERP gives them back.
    nlohmann::json call(const char* object, const char* operation, nlohmann::json arguments) {
        const std::string body = nlohmann::json{{"object", object},
                                                {"operation", operation},
                                                {"arguments", std::move(arguments)},
                                                {"action", {{"backendType", "kx"}, {"componentId", "tdsls4100"}}}}
                                     .dump();
        reply.clear();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            bench::bareFailure("the ERP call failed");
        nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
        if (!answer.is_object() || !answer.contains("arguments")) bench::bareFailure("the ERP answered no arguments");
        return answer["arguments"];
    }
    static size_t collect(char* data, size_t size, size_t count, void* sink) {
        static_cast<std::string*>(sink)->append(data, size * count);
        return size * count;
    }
    std::string url;
    CURL* curl;
    curl_slist* headers = nullptr;
    std::string reply;
};

// Makes `call(erp, k)` for k in [begin, end) on kJobs threads at a time, each thread with its own
// kept connection to the ERP, as ours asks the ERP with its default number of jobs.
constexpr int kJobs = 8;
template <typename Call>
void callInParallel(std::vector<std::unique_ptr<ErpCalls>>& erps, size_t begin, size_t end, const Call& call) {
    std::vector<std::thread> threads;
    for (int job = 0; job < kJobs; ++job)
        threads.emplace_back([&, job] {
            for (size_t k = begin + job; k < end; k += kJobs) call(*erps[job], k);
        });
    for (std::thread& thread : threads) thread.join();
}

std::vector<std::unique_ptr<ErpCalls>> erpConnections(const std::string& erpUrl) {
    std::vector<std::unique_ptr<ErpCalls>> erps;
    for (int job = 0; job < kJobs; ++job) erps.push_back(std::make_unique<ErpCalls>(erpUrl));
    return erps;
}

long bareAllocation(const std::string& shopPath, const std::string& erpUrl) {
    bench::SqliteDb shop(shopPath);
    std::vector<std::unique_ptr<ErpCalls>> erps = erpConnections(erpUrl);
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
    for (size_t begin = 0; begin < lines.size(); begin += kBatch) {
        const size_t end = std::min(lines.size(), begin + kBatch);
        for (size_t k = begin; k < end; ++k) {
            if (lines[k].orderId == checked) continue;
            authorization.bind({lines[k].orderId});
            authorization.step();
            checked = lines[k].orderId;
        }
        callInParallel(erps, begin, end, [&](ErpCalls& erp, size_t k) {
            if (erp.call("Allocate", "Allocate", {lines[k].salesOrder, lines[k].lineNr, 0})[2] != 0)
                bench::bareFailure("the ERP did not allocate a line");
        });
        shop.exec("BEGIN");
        for (size_t k = begin; k < end; ++k) update.run({qel::Variant(qel::now()), lines[k].orderId, lines[k].lineNr});
        shop.exec("COMMIT");
        done += static_cast<long>(end - begin);
    }
    return done;
}

long bareStatusPass(const std::string& shopPath, const std::string& erpUrl) {
    bench::SqliteDb shop(shopPath);
    std::vector<std::unique_ptr<ErpCalls>> erps = erpConnections(erpUrl);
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
    for (size_t begin = 0; begin < lines.size(); begin += kBatch) {
        const size_t end = std::min(lines.size(), begin + kBatch);
        callInParallel(erps, begin, end, [&](ErpCalls& erp, size_t k) {
            if (erp.call("Order", "UpdateOrderStatus", {lines[k].salesOrder, lines[k].lineNr, stepNumber, 0, 0, 0})[4] != 1)
                bench::bareFailure("the ERP did not take a line to the billing step");
        });
        shop.exec("BEGIN");
        for (size_t k = begin; k < end; ++k) update.run({lines[k].lineNr, lines[k].orderId});
        shop.exec("COMMIT");
        done += static_cast<long>(end - begin);
    }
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
            return bench::runBare(status ? "status" : "allocation", {copy.bareTarget(), bench::useErpOf(copy.home())});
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
