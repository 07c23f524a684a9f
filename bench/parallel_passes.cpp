// The latency-bound passes as operators run them: `qelorder allocate` and `qelorder pay --ready`
// against a backend ERP and a payment gateway that take their time to answer (the simulators'
// latency), timed against what the calls must take at best, calls × latency / jobs; and on
// PostgreSQL (QEL_TEST_PG set) one worker against several workers sharing the same shop.
//
//   parallel_passes [ORDERS] [JOBS] [GATEWAY_MS] [ERP_MS] [WORKERS] [WORKER_ORDERS]
//   (defaults 10000 16 200 50 4 1000; the environment QEL_BENCH_DB=postgres puts part 1 on
//   PostgreSQL too)
//
// Orders alternate one and two lines (ORDERS × 1.5 lines), each card order with a fresh
// authorisation, known at the ERP. Every run checks its end state: every line allocated, every
// order charged once at the gateway (its ledger) and once in BILLINGLOG.
//
// Output: the RESULT lines of scripts/bench.sh (RESULT|work|database|orders|ours|bound|ratio|target).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "lib/order_status.h"
#include "platform/process/clock.h"
#include "sim/backend/erp_state.h"
#include "sim/gateway/gateway_http_server.h"

extern char** environ;

namespace {

using bench::Clock;
using qel::Variant;

// Starts `qelorder --home HOME <arguments>` with its output to `log`; gives its pid.
pid_t startQelorder(const std::string& home, const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<std::string> args{bench::qelorderPath(), "--quiet", "--home", home};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Seconds for `workers` processes of the command to end; false in `ok` when one failed.
double timeWorkers(const std::string& home, const std::vector<std::string>& arguments, int workers, bool& ok) {
    const std::string log = home + "/bench-runs.log";
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < workers; ++i) pids.push_back(startQelorder(home, arguments, log));
    ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    return bench::secondsSince(start);
}

struct Scene {
    std::unique_ptr<bench::Shop> shop;
    std::unique_ptr<qel::sim::GatewayHttpServer> gateway;
    std::string ledger;
    int orders = 0;
    int lines = 0;
};

// A fresh shop of `orders` card orders waiting for allocation, the gateway answering after
// `gatewayMs` and the ERP after `erpMs`.
Scene makeScene(bool postgres, int orders, int gatewayMs, int erpMs) {
    Scene scene;
    scene.shop = std::make_unique<bench::Shop>(postgres, "parallel");
    scene.orders = orders;
    const std::string home = scene.shop->home();
    scene.ledger = home + "/gateway-ledger.jsonl";
    scene.gateway = std::make_unique<qel::sim::GatewayHttpServer>();
    std::string error;
    if (!scene.gateway->setLedgerFile(scene.ledger, error) || !scene.gateway->start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "the gateway simulator cannot start: %s\n", error.c_str());
        std::exit(1);
    }
    qel::sim::GatewayFaults slow;
    slow.latencyMs = gatewayMs;
    scene.gateway->setFaults(slow);

    qel::Connection db;
    db.open(scene.shop->connectionString());
    db.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'", {scene.gateway->url()});
    bench::pointShopAtErp(scene.shop->connectionString(), home);
    db.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ?", {Variant(qel::toNumber(qel::OrderStatus::Confirmed))});
    qel::sim::ErpState erp(home + "/backend-sim/erp.db");
    erp.setLatencyMs(erpMs);
    qel::Transaction transaction(db);
    qel::Command header = db.prepare(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD, CURRENCYCODE, "
        "CARRIERCODE) VALUES (?, ?, 1, ?, 2, 'EUR', 'DHL')");
    qel::Command line = db.prepare(
        "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, PARTNUMBER, AMOUNT, LINETAX, LINEFREIGHT, "
        "LINEFREIGHTTAX, ORDERDISCOUNT) VALUES (?, ?, ?, 'P-1', 40, 8.4, 0, 0, 0)");
    qel::Command authorisation = db.prepare(
        "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, "
        "CUSTOMER_CC_EXPYR, AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, "
        "BILL_ZIP, BILL_COUNTRY, CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, "
        "BILL_ADDRESS1, CURRENCY, OFFERS, REQUEST_DATETIME, CUSTOMER_CC_TYPE) VALUES (?, '4111111111111111', "
        "'12', '2035', '200.00', 1, 1, ?, 'Amsterdam', 'NH', '1015 CX', 'NL', 'Jan', 'Smit', "
        "'jan@example.com', '+31 20 555', 'Keizersgracht 1', 'EUR', '0:quantity:1^amount:200', ?, 'Visa')");
    for (int order = 0; order < orders; ++order) {
        char id[16];
        std::snprintf(id, sizeof id, "L%07d", order);
        const std::string salesOrder = std::string("S") + (id + 1);
        header.execute({std::string(id), Variant(qel::toNumber(qel::OrderStatus::InFulfilment)), salesOrder});
        qel::sim::ErpSalesOrder erpOrder{"1", id, salesOrder, {}};
        const int lines = order % 2 == 0 ? 1 : 2;
        for (int n = 1; n <= lines; ++n) {
            line.execute({std::string(id), n, Variant(qel::toNumber(qel::LineStatus::AwaitingAllocation))});
            erpOrder.lines.push_back({n, "P-1"});
        }
        scene.lines += lines;
        authorisation.execute({std::string(id), std::string("A").append(id), Variant(qel::now())});
        erp.recordSalesOrder(erpOrder);
    }
    transaction.commit();
    db.close();
    scene.shop->settle();
    return scene;
}

int64_t linesAt(const Scene& scene, qel::LineStatus status) {
    qel::Connection db;
    db.open(scene.shop->connectionString());
    const int64_t n = db.query("SELECT COUNT(*) AS N FROM ORDERLINE WHERE ORDERID LIKE 'L%' AND LINESTATUS = ?",
                               {Variant(qel::toNumber(status))})
                          .field("N")
                          .toInt64();
    db.close();
    qel::DbPool::instance().clear();
    return n;
}

// Every order charged exactly once: one accepted capture in the gateway's ledger, one BILLINGLOG row.
bool chargedOnce(const Scene& scene) {
    std::map<std::string, int> capturesOf;
    std::ifstream in(scene.ledger);
    for (std::string text; std::getline(in, text);) {
        const auto entry = nlohmann::json::parse(text, nullptr, false);
        if (entry.is_discarded() || !entry.value("accepted", false)) continue;
        if (entry.value("services", "").find("ics_bill") == std::string::npos) continue;
        ++capturesOf[entry.value("order", "")];
    }
    for (const auto& [order, n] : capturesOf)
        if (n != 1) return false;
    qel::Connection db;
    db.open(scene.shop->connectionString());
    const int64_t rows =
        db.query("SELECT COUNT(*) AS N FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER LIKE 'L%'").field("N").toInt64();
    db.close();
    qel::DbPool::instance().clear();
    return static_cast<int>(capturesOf.size()) == scene.orders && rows == scene.orders;
}

int argument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int orders = argument(argc, argv, 1, 10000);
    const int jobs = argument(argc, argv, 2, 16);
    const int gatewayMs = argument(argc, argv, 3, 200);
    const int erpMs = argument(argc, argv, 4, 50);
    const int workers = argument(argc, argv, 5, 4);
    const int workerOrders = argument(argc, argv, 6, 1000);
    qel::registerAllComponents();
    const char* wanted = std::getenv("QEL_BENCH_DB");
    const bool postgresFirst = wanted != nullptr && std::string(wanted) == "postgres" && bench::postgresWanted();
    const std::string jobsText = std::to_string(jobs);
    bool rightEnd = true;  // a wrong end state marks its rows and fails the program

    // Part 1: one worker, --jobs JOBS, against calls × latency / jobs.
    {
        Scene scene = makeScene(postgresFirst, orders, gatewayMs, erpMs);
        const char* database = scene.shop->database();
        std::printf("parallel passes: %d orders, %d lines on %s, gateway %d ms, ERP %d ms, --jobs %d\n", orders,
                    scene.lines, database, gatewayMs, erpMs, jobs);
        bool ok = false;
        const double allocation = timeWorkers(scene.shop->home(), {"allocate", "--jobs", jobsText}, 1, ok);
        const double allocationBound = scene.lines * erpMs / 1000.0 / jobs;
        ok = ok && linesAt(scene, qel::LineStatus::Allocated) == scene.lines;
        bench::printResult(std::string("allocation --jobs ") + jobsText + (ok ? "" : " (WRONG END STATE)"), database,
                           scene.lines, allocation, allocationBound, "<=1.25");
        const double payment = timeWorkers(scene.shop->home(), {"pay", "--ready", "--jobs", jobsText}, 1, ok);
        const double paymentBound = orders * gatewayMs / 1000.0 / jobs;
        ok = ok && linesAt(scene, qel::LineStatus::Captured) == scene.lines && chargedOnce(scene);
        bench::printResult(std::string("pay --ready --jobs ") + jobsText + (ok ? "" : " (WRONG END STATE)"), database,
                           orders, payment, paymentBound, "<=1.25");
        bench::printResult("allocation + payment", database, orders, allocation + payment,
                           allocationBound + paymentBound, "<=1.25");
        rightEnd = ok;
    }

    // Part 2: several workers on one PostgreSQL against one.
    if (!bench::postgresWanted()) {
        std::printf("several workers: skipped (QEL_TEST_PG not set)\n");
        return rightEnd ? 0 : 1;
    }
    const std::string workerJobs = std::to_string(std::max(1, jobs / 4));
    // Per pass (allocation, payment, status pass): one worker's seconds, then the workers'.
    double single[3] = {0, 0, 0}, shared[3] = {0, 0, 0};
    for (int round = 0; round < 2; ++round) {
        const int count = round == 0 ? 1 : workers;
        Scene scene = makeScene(true, workerOrders, gatewayMs, erpMs);
        bool allocated = false, paid = false, passed = false;
        double* into = round == 0 ? single : shared;
        into[0] = timeWorkers(scene.shop->home(), {"allocate", "--jobs", workerJobs}, count, allocated);
        allocated = allocated && linesAt(scene, qel::LineStatus::Allocated) == scene.lines;
        into[1] = timeWorkers(scene.shop->home(), {"pay", "--ready", "--jobs", workerJobs}, count, paid);
        paid = paid && linesAt(scene, qel::LineStatus::Captured) == scene.lines && chargedOnce(scene);
        into[2] = timeWorkers(scene.shop->home(), {"backend-status", "--jobs", workerJobs}, count, passed);
        passed = passed && linesAt(scene, qel::LineStatus::Billed) == scene.lines;
        if (!allocated || !paid || !passed) {
            std::printf("WRONG END STATE with %d workers:%s%s%s\n", count, allocated ? "" : " allocation",
                        paid ? "" : " payment", passed ? "" : " status pass");
            rightEnd = false;
        }
    }
    std::printf("several workers on PostgreSQL: %d orders, --jobs %s each; one worker %.2f + %.2f + %.2f s, %d "
                "workers %.2f + %.2f + %.2f s (allocation, pay --ready, status pass)\n",
                workerOrders, workerJobs.c_str(), single[0], single[1], single[2], workers, shared[0], shared[1],
                shared[2]);
    // "ours" is the several workers' time, "bound" the one worker's divided by 3: the ratio is
    // at most 1 when the workers are at least three times faster.
    const char* passes[] = {"allocation", "pay --ready", "status pass"};
    for (int pass = 0; pass < 3; ++pass)
        bench::printResult(std::to_string(workers) + " workers, " + passes[pass] + (rightEnd ? "" : " (WRONG END STATE)"),
                           "PostgreSQL", workerOrders, shared[pass], single[pass] / 3, "<=1 (3x faster)");
    if (!rightEnd) return 1;
    return 0;
}
