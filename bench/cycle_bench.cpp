// Times the whole life of submitted card orders as operators run it, against the sum of the bare
// phases. A prepared shop holds ORDERS submitted card orders (three lines each, each order with a
// fresh card authorisation), its BIS 1 backend the simulated ERP, its gateway the gateway
// simulator answering on loopback from this program at once.
//
// ours, timed: the Release `qelorder` binary on a real home, the commands an operator runs:
//   1. qelorder cycle          export (orders 0 -> 1)
//      (qelorder-sim backend --once: the ERP takes the file, creates the sales orders and writes
//       the confirmations; the ERP's work, not timed, and run once per export it is given: the
//       other side's identical export gets the same answer copied)
//   2. qelorder cycle          confirmation import (1 -> 4), allocation (lines 0 -> 1)
//   3. qelorder pay --ready    capture (lines 1 -> 2), its default calls at a time
//   4. qelorder cycle          status pass (lines 2 -> 3), billing fulfilment (orders 4 -> 5)
// bare, timed: the bare work of the phase benchmarks (the same code: export_bench, confirm_bench,
// backend_bench, payment_bench and fulfill_billing_bench run as `--bare`), on libsqlite3 with the
// same durability, one after the other with the same simulator run between export and import
// (the bare payment calls the same gateway simulator, as many calls at a time as ours).
//
// Both must end the same, checked every round: every order's status, every line's status, the
// billing log, the ERP's sales order lines, the export records and the files under the home's
// edi folder. Every run starts on a fresh copy of the prepared shop; ours and bare alternate.
//
//   cycle_bench [ORDERS]      default "100000"
//   QEL_BENCH_REPEAT   rounds (default 3); medians are printed.
#include <fstream>
#include <functional>
#include <iterator>

#include "bench/bare_db.h"
#include "bench/bench_process.h"
#include "platform/process/clock.h"
#include "platform/process/parallel_jobs.h"
#include "sim/gateway/gateway_http_server.h"

namespace {

constexpr const char* kEdiFile = "edi/out/orders.edi";
constexpr const char* kConfirmationFile = "edi/in/confirm.txt";

// Every order a card order (its freight spread over its lines, as the shop's checkout stores it)
// with a fresh authorisation; the gateway the one of this program.
void makeCardOrders(const bench::Shop& shop, int orders, const std::string& gatewayUrl) {
    qel::Connection connection;
    connection.open(shop.connectionString());
    bench::fillExportOrders(connection, orders);
    connection.executeScript(
        "UPDATE ORDERHEADER SET WEBPAYMENTMETHOD = 2, FREIGHTTOTAL = 7.5; "
        "UPDATE ORDERLINE SET LINEFREIGHT = 2.5, LINEFREIGHTTAX = 0.53, ORDERDISCOUNT = 0; DELETE FROM AUTHORIZATIONLOG; "
        "DELETE FROM BILLINGLOG; DELETE FROM SALESPARAMETER WHERE NAME = 'CyberSource Serverhost';");
    connection.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('CyberSource Serverhost', ?)", {gatewayUrl});
    const std::string authorised = qel::now().iso();
    qel::Transaction transaction(connection);
    qel::Command auth = connection.prepare(
        "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, CUSTOMER_CC_EXPYR, "
        "AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, BILL_ZIP, BILL_COUNTRY, "
        "CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, BILL_ADDRESS1, CURRENCY, OFFERS, "
        "REQUEST_DATETIME, CUSTOMER_CC_TYPE) SELECT ORDERID, '4111111111111111', '12', '2099', '500.00', 1, 1, "
        "'1700' || SUBSTR(ORDERID, 2), 'Oslo', '', '0159', 'NO', 'Anna', 'Kim', 'a@example.com', '+47', 'Gate 1', "
        "'EUR', '0:x', ?, 'Visa' FROM ORDERHEADER");
    auth.execute({authorised});
    transaction.commit();
}

// The simulated ERP's run between the export and the import: not in the figures, but said, as
// it makes up much of the benchmark's own time. Its answer depends only on what it finds: the
// export's files (the edi folder) and its own state (the backend-sim folder). A run that finds
// the very bytes an earlier run found gets that run's answer (both folders as the ERP left them)
// instead of running the ERP again: ours and bare must write the same export anyway, so the
// second side of a round costs a copy instead of a second ERP run.
class ErpRuns {
public:
    explicit ErpRuns(std::string cache) : cache_(std::move(cache)) {}
    ~ErpRuns() {
        std::error_code ignored;
        bench::fs::remove_all(cache_, ignored);
    }

    void run(const std::string& home) {
        const std::string found = contentOf(home + "/edi") + contentOf(home + "/backend-sim");
        const size_t key = std::hash<std::string>{}(found);
        if (answered_ && key == foundKey_ && found.size() == foundSize_) {
            for (const char* folder : {"/edi", "/backend-sim"}) {
                bench::fs::remove_all(home + folder);
                bench::fs::copy(cache_ + folder, home + folder, bench::fs::copy_options::recursive);
            }
            std::printf("# the simulated ERP's run: the same export as before, its answer taken again (not timed)\n");
            return;
        }
        const bench::ProcessRun run =
            bench::runProcess({bench::siblingProgram("qelorder-sim"), "--home", home, "backend", "--once"});
        if (run.exitCode != 0) {
            std::fprintf(stderr, "qelorder-sim backend --once failed (exit %d):\n%s\n", run.exitCode,
                         run.output.c_str());
            std::exit(1);
        }
        std::printf("# the simulated ERP's run (not timed): %.2f s\n", run.seconds);
        bench::fs::remove_all(cache_);
        bench::fs::create_directories(cache_);
        for (const char* folder : {"/edi", "/backend-sim"})
            bench::fs::copy(home + folder, cache_ + folder, bench::fs::copy_options::recursive);
        answered_ = true;
        foundKey_ = key;
        foundSize_ = found.size();
    }

private:
    // Every file under `folder`: its name relative to it and its bytes.
    static std::string contentOf(const std::string& folder) {
        std::vector<std::string> names;
        if (bench::fs::exists(folder))
            for (const auto& entry : bench::fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file()) names.push_back(bench::fs::relative(entry.path(), folder).string());
        std::sort(names.begin(), names.end());
        std::string content;
        for (const std::string& name : names) {
            std::ifstream in(folder + "/" + name, std::ios::binary);
            content += name + "\n" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
        }
        return content;
    }

    std::string cache_;
    bool answered_ = false;
    size_t foundKey_ = 0, foundSize_ = 0;
};

// The files under the home's edi folder, with their sizes; the digits of a name (the time an
// archived file carries) as "#".
std::string ediFiles(const std::string& home) {
    std::vector<std::string> names;
    for (const auto& entry : bench::fs::recursive_directory_iterator(home + "/edi")) {
        if (!entry.is_regular_file()) continue;
        std::string name = bench::fs::relative(entry.path(), home).string();
        for (char& c : name)
            if (c >= '0' && c <= '9') c = '#';
        names.push_back(name + " " + std::to_string(entry.file_size()));
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) out += name + "\n";
    return out;
}

std::string endState(const bench::ShopCopy& copy) {
    const std::string shop = copy.bareTarget();
    const std::string erp = copy.home() + "/backend-sim/erp.db";
    std::string state;
    for (const char* sql :
         {"SELECT ORDERID, ORDERSTATUS, BISID, SALESORDERNR IS NOT NULL FROM ORDERHEADER ORDER BY ORDERID",
          "SELECT ORDERID, LINENR, LINESTATUS, ALLOCATIONDATE IS NOT NULL FROM ORDERLINE ORDER BY ORDERID, LINENR",
          "SELECT MERCHANT_REF_NUMBER, BILL_BILL_AMOUNT, BILL_RFLAG, ICS_RCODE, BILL_RCODE, CURRENCY, AUTH_REQUEST_ID "
          "FROM BILLINGLOG ORDER BY MERCHANT_REF_NUMBER",
          "SELECT ORDERID, BISID, FILENAME FROM ORDEREXPORTRECORD ORDER BY ORDERID"})
        state += bench::stateOf(shop, false, sql) + "--\n";
    state += bench::stateOf(erp, false,
                            "SELECT o.WEBORDERID, l.LINENR, l.ALLOCATED, l.STEP FROM ERPSALESORDERLINE l INNER JOIN "
                            "ERPSALESORDER o ON o.SALESORDERNR = l.SALESORDERNR ORDER BY o.WEBORDERID, l.LINENR") +
             "--\n";
    return state + ediFiles(copy.home());
}

void benchCycle(int orders) {
    qel::sim::GatewayHttpServer gateway;
    std::string error;
    if (!gateway.start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "the gateway simulator cannot start: %s\n", error.c_str());
        std::exit(1);
    }
    bench::Shop shop(false, "cycle");
    makeCardOrders(shop, orders, gateway.url());
    bench::pointShopAtErp(shop.connectionString(), shop.home());
    shop.settle();
    ErpRuns erp(shop.home() + "-erp-answer");
    // Each side's steps, timed; a round's run is their sum.
    std::vector<std::string> oursSteps, bareSteps;
    const auto total = [](const std::vector<std::pair<std::string, double>>& steps, std::vector<std::string>& shown) {
        bench::ProcessRun sum;
        std::string text;
        for (const auto& [name, seconds] : steps) {
            char figure[32];
            std::snprintf(figure, sizeof figure, " %.2f", seconds);
            text += text.empty() ? " " : ", ";
            text += name;
            text += figure;
            sum.seconds += seconds;
        }
        shown.push_back(text);
        return sum;
    };
    const bench::Comparison runs = bench::compareRuns(
        shop, "whole cycle",
        [&](const bench::ShopCopy& copy) {
            std::vector<std::pair<std::string, double>> steps;
            bench::useErpOf(copy.home());
            const auto timed = [&](const std::string& name, const std::vector<std::string>& args) {
                steps.emplace_back(name, bench::runOurs(copy.home(), args).seconds);
            };
            timed("cycle", {"cycle"});
            erp.run(copy.home());
            timed("cycle", {"cycle"});
            timed("pay --ready", {"pay", "--ready"});
            timed("cycle", {"cycle"});
            bench::expectCount(copy.bareTarget(), false, "SELECT COUNT(*) FROM ORDERHEADER WHERE ORDERSTATUS = 5",
                               orders, "orders ours carried through the cycle");
            return total(steps, oursSteps);
        },
        [&](const bench::ShopCopy& copy) {
            const std::string db = copy.bareTarget(), erpUrl = bench::useErpOf(copy.home());
            std::vector<std::pair<std::string, double>> steps;
            const auto timed = [&](const std::string& name, const char* program, const std::string& kind,
                                   const std::vector<std::string>& args) {
                steps.emplace_back(name, bench::runBareOf(bench::siblingProgram(program), kind, args).seconds);
            };
            timed("export", "export_bench", "sqlite", {db, copy.home() + "/" + kEdiFile});
            erp.run(copy.home());
            timed("confirm", "confirm_bench", "sqlite", {db, copy.home() + "/" + kConfirmationFile});
            timed("allocate", "backend_bench", "allocation", {db, erpUrl});
            timed("pay", "payment_bench", "sqlite", {db, gateway.url(), std::to_string(qel::kDefaultJobs)});
            timed("status pass", "backend_bench", "status", {db, erpUrl});
            timed("fulfil", "fulfill_billing_bench", "sqlite", {db});
            return total(steps, bareSteps);
        },
        endState);
    for (size_t i = 0; i < oursSteps.size() && i < bareSteps.size(); ++i)
        std::printf("# round %zu, seconds: ours%s; bare%s\n", i + 1, oursSteps[i].c_str(), bareSteps[i].c_str());
    runs.report("whole cycle vs sum of bare phases", "SQLite", orders, "orders",
                "orders, lines, billing log, ERP lines, export records, edi files");
}

int bareMain(const std::string&, const std::vector<std::string>&) {
    return 2;  // the bare work is that of the phase benchmarks
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        for (int n : bench::sizes(argc > 1 ? argv[1] : "100000")) benchCycle(n);
    });
}
