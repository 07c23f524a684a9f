// Several workers on one PostgreSQL shop: four qelorder processes run each of the passes that
// move orders one by one (allocate, pay --ready, backend-status) at once, one of them is killed
// in the middle, and a last run picks up what the killed one held. In the end every order was
// allocated, charged and passed exactly once: at the simulated ERP (every line allocated at its
// first ask, every line at the billing step), at the gateway (one accepted capture per order in
// its ledger) and in the shop (one BILLINGLOG row per order, no payment left open).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/order_status.h"
#include "platform/process/clock.h"
#include "platform/db/db_pool.h"
#include "sim/backend/erp_state.h"
#include "sim/gateway/gateway_http_server.h"
#include "crash/qelorder_run.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

constexpr int kOrders = 400, kLinesPerOrder = 2, kWorkers = 4;

class ParallelWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::postgresAvailable()) GTEST_SKIP() << "needs QEL_TEST_PG";
        shop_ = std::make_unique<test::TestShop>(test::DbKind::Postgres, true);
        ledger_ = shop_->home() + "/gateway-ledger.jsonl";
        log_ = shop_->home() + "/workers.log";
        std::string error;
        ASSERT_TRUE(gateway_.setLedgerFile(ledger_, error)) << error;
        ASSERT_TRUE(gateway_.start("127.0.0.1", 0, error)) << error;
        sim::GatewayFaults slow;
        slow.latencyMs = 20;
        gateway_.setFaults(slow);
        fill();
        // The ERP the workers ask: qelorder-sim backend serve on the state fill() wrote.
        test::SimServerOptions erpOnly;
        erpOnly.gateway = false;
        erp_ = std::make_unique<test::SimServers>(shop_->home(), erpOnly);
        erp_->pointShopAt(shop_->db());
    }

    void fill() {
        Connection& db = shop_->db();
        db.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'", {gateway_.url()});
        // The sample orders stay out of the way (one of them is refused by the gateway).
        db.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ?", {Variant(toNumber(OrderStatus::Confirmed))});
        sim::ErpState erp(shop_->home() + "/backend-sim/erp.db");
        erp.setLatencyMs(5);
        Transaction transaction(db);
        Command header = db.prepare(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD, CURRENCYCODE, "
            "CARRIERCODE) VALUES (?, ?, 1, ?, 2, 'EUR', 'DHL')");
        Command line = db.prepare(
            "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, PARTNUMBER, AMOUNT, LINETAX, LINEFREIGHT, "
            "LINEFREIGHTTAX, ORDERDISCOUNT) VALUES (?, ?, ?, 'P-1', 40, 8.4, 0, 0, 0)");
        Command authorisation = db.prepare(
            "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, "
            "CUSTOMER_CC_EXPYR, AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, "
            "BILL_ZIP, BILL_COUNTRY, CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, "
            "BILL_ADDRESS1, CURRENCY, OFFERS, REQUEST_DATETIME, CUSTOMER_CC_TYPE) VALUES (?, '4111111111111111', "
            "'12', '2035', '200.00', 1, 1, ?, 'Amsterdam', 'NH', '1015 CX', 'NL', 'Jan', 'Smit', "
            "'jan@example.com', '+31 20 555', 'Keizersgracht 1', 'EUR', '0:quantity:1^amount:200', ?, 'Visa')");
        for (int order = 0; order < kOrders; ++order) {
            const std::string id = "M" + std::to_string(10000 + order);
            header.execute({id, Variant(toNumber(OrderStatus::InFulfilment)), "S" + id.substr(1)});
            sim::ErpSalesOrder erpOrder{"1", id, "S" + id.substr(1), {}};
            for (int n = 1; n <= kLinesPerOrder; ++n) {
                line.execute({id, n, Variant(toNumber(LineStatus::AwaitingAllocation))});
                erpOrder.lines.push_back({n, "P-1"});
            }
            authorisation.execute({id, "A" + id, Variant(now())});
            erp.recordSalesOrder(erpOrder);
        }
        transaction.commit();
    }

    // Four workers of `command` at once, one killed once the shop shows the first of its moves;
    // then one more run for what the killed one held. Returns whether the kill came mid-pass.
    bool runWorkers(const std::vector<std::string>& command, LineStatus target) {
        const int64_t all = kOrders * kLinesPerOrder;
        std::vector<std::unique_ptr<crash::Qelorder>> workers;
        for (int i = 0; i < kWorkers; ++i)
            workers.push_back(std::make_unique<crash::Qelorder>(shop_->home(), command, log_));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (linesAt(target) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool midPass = workers.front()->kill() && linesAt(target) < all;
        for (int i = 1; i < kWorkers; ++i) EXPECT_EQ(workers[static_cast<size_t>(i)]->wait(), 0) << test::readFile(log_);
        crash::Qelorder last(shop_->home(), command, log_);
        EXPECT_EQ(last.wait(), 0) << test::readFile(log_);
        return midPass;
    }

    int64_t linesAt(LineStatus status) {
        Connection db;
        db.open(shop_->connectionString());
        return db.query("SELECT COUNT(*) AS N FROM ORDERLINE WHERE ORDERID LIKE 'M%' AND LINESTATUS = ?",
                        {Variant(toNumber(status))})
            .field("N")
            .toInt64();
    }
    int64_t erpLines(const std::string& where) {
        Connection erp;
        erp.open("sqlite:" + shop_->home() + "/backend-sim/erp.db");
        return erp.query("SELECT COUNT(*) AS N FROM ERPSALESORDERLINE WHERE SALESORDERNR LIKE 'S1%' AND " + where)
            .field("N")
            .toInt64();
    }

    std::unique_ptr<test::TestShop> shop_;
    std::unique_ptr<test::SimServers> erp_;
    sim::GatewayHttpServer gateway_;
    std::string ledger_, log_;
};

TEST_F(ParallelWorkersTest, FourWorkersOneKilledMoveEveryOrderExactlyOnce) {
    const int64_t lines = kOrders * kLinesPerOrder;

    EXPECT_TRUE(runWorkers({"allocate", "--jobs", "2"}, LineStatus::Allocated)) << "the kill came too late";
    EXPECT_EQ(linesAt(LineStatus::Allocated), lines);
    EXPECT_EQ(erpLines("ALLOCATED = 1"), lines);
    EXPECT_EQ(erpLines("ATTEMPTS = 1"), lines) << "a line was asked for by two workers";

    EXPECT_TRUE(runWorkers({"pay", "--ready", "--jobs", "2"}, LineStatus::Captured)) << "the kill came too late";
    EXPECT_EQ(linesAt(LineStatus::Captured), lines);
    std::map<std::string, int> capturesOf;
    std::ifstream in(ledger_);
    for (std::string text; std::getline(in, text);) {
        const auto entry = nlohmann::json::parse(text, nullptr, false);
        if (entry.is_discarded() || !entry.value("accepted", false)) continue;
        if (entry.value("services", "").find("ics_bill") == std::string::npos) continue;
        const std::string order = entry.value("order", "");
        if (order.rfind('M', 0) == 0) ++capturesOf[order];
    }
    EXPECT_EQ(capturesOf.size(), static_cast<size_t>(kOrders));
    for (const auto& [order, n] : capturesOf) EXPECT_EQ(n, 1) << order << " charged " << n << " times";
    Connection db;
    db.open(shop_->connectionString());
    EXPECT_EQ(db.query("SELECT COUNT(DISTINCT MERCHANT_REF_NUMBER) AS N, COUNT(*) AS ROWSN FROM BILLINGLOG WHERE "
                       "MERCHANT_REF_NUMBER LIKE 'M%'")
                  .field("ROWSN")
                  .toInt64(),
              kOrders)
        << "an order's capture recorded twice";
    EXPECT_EQ(db.query("SELECT COUNT(*) AS N FROM PAYMENTINTENT WHERE STATE = 'open'").field("N").toInt64(), 0);
    db.close();

    EXPECT_TRUE(runWorkers({"backend-status", "--jobs", "2"}, LineStatus::Billed)) << "the kill came too late";
    EXPECT_EQ(linesAt(LineStatus::Billed), lines);
    EXPECT_EQ(erpLines("STEP = 70"), lines);
    DbPool::instance().clear();
}

}  // namespace
}  // namespace qel
