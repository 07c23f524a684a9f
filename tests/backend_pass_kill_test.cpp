// The backend passes killed at random moments and run again: their line moves are committed in
// batches, so a kill loses the moves of the open batch; the next pass asks the backend for those
// lines again. In the end every line has moved once: in the shop, and at the simulated ERP
// (each line allocated at its first ask, each line passed to the billing step once).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "lib/order_status.h"
#include "platform/process/clock.h"
#include "sim/backend/erp_state.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

constexpr int kOrders = 400, kLinesPerOrder = 10;

class BackendPassKillTest : public test::ShopTest {
protected:
    bool wantsSampleData() const override { return true; }

    void fill() {
        sim::ErpState erp(shop().home() + "/backend-sim/erp.db");
        Transaction transaction(shop().db());
        Command header = shop().db().prepare(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD, "
            "CURRENCYCODE) "
            "VALUES (?, ?, 1, ?, 2, 'EUR')");
        Command line = shop().db().prepare(
            "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, PARTNUMBER) VALUES (?, ?, ?, 'P-1')");
        Command authorization = shop().db().prepare(
            "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, AUTH_RCODE, REQUEST_DATETIME) VALUES (?, 1, "
            "?)");
        for (int order = 0; order < kOrders; ++order) {
            const std::string id = "K" + std::to_string(10000 + order);
            header.execute({id, Variant(toNumber(OrderStatus::InFulfilment)), "S" + id.substr(1)});
            sim::ErpSalesOrder erpOrder{"1", id, "S" + id.substr(1), {}};
            for (int n = 1; n <= kLinesPerOrder; ++n) {
                line.execute({id, n, Variant(toNumber(LineStatus::AwaitingAllocation))});
                erpOrder.lines.push_back({n, "P-1"});
            }
            authorization.execute({id, Variant(now())});
            erp.recordSalesOrder(erpOrder);
        }
        transaction.commit();
    }

    // Runs `qelorder <command>` again and again, each run killed a random moment after the shop
    // shows a batch of its moves (moved() grew), until a run ends by itself; returns how many
    // runs were killed with some of the lines still to move.
    int killAndComplete(const std::string& command, const std::function<int64_t()>& moved, int64_t all) {
        std::mt19937 random(20261213);
        int killedMidway = 0;
        for (int round = 0; round < 6 && moved() < all; ++round) {
            const int64_t before = moved();
            test::BackgroundProcess run(passCommand(command));
            bool ended = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (moved() == before && std::chrono::steady_clock::now() < deadline) {
                if (run.poll()) {
                    ended = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (ended) break;
            std::this_thread::sleep_for(
                std::chrono::duration<double>(std::uniform_real_distribution<double>(0.0, 0.3)(random)));
            if (run.kill() && moved() < all) ++killedMidway;
        }
        test::BackgroundProcess last(passCommand(command));
        EXPECT_GE(last.wait(), 0) << command << ": " << last.output();
        return killedMidway;
    }

    // The command line of one run of the pass.
    std::vector<std::string> passCommand(const std::string& command) {
        return test::qelorderCommand(shop().home(), {command, "--wait", "30"});
    }

    int64_t count(const std::string& sql, const std::vector<Variant>& values = {}) {
        return shop().db().query(sql, values).field("N").toInt64();
    }
    int64_t erpCount(const std::string& where) {
        Connection erp;
        erp.open("sqlite:" + shop().home() + "/backend-sim/erp.db");
        return erp
            .query("SELECT COUNT(*) AS N FROM ERPSALESORDERLINE WHERE SALESORDERNR LIKE 'S1%' AND " + where)
            .field("N")
            .toInt64();
    }
};

TEST_P(BackendPassKillTest, KilledPassesMoveEveryLineOnce) {
    if (shopMissing()) return;
    fill();
    shop().startSimulators();  // the ERP the passes ask: qelorder-sim backend serve
    const int64_t lines = kOrders * kLinesPerOrder;
    const std::string ours = "SELECT COUNT(*) AS N FROM ORDERLINE WHERE ORDERID LIKE 'K%' AND LINESTATUS = ?";

    const auto at = [&](LineStatus status) {
        return [&, status] { return count(ours, {Variant(toNumber(status))}); };
    };
    const int allocationKills = killAndComplete("allocate", at(LineStatus::Allocated), lines);
    EXPECT_GT(allocationKills, 0) << "no pass was killed between two of its batches";
    EXPECT_EQ(count(ours, {Variant(toNumber(LineStatus::Allocated))}), lines);
    EXPECT_EQ(erpCount("ALLOCATED = 1"), lines);
    EXPECT_EQ(erpCount("ATTEMPTS = 1"), lines) << "a line asked again after a kill is not allocated twice";

    // The payment run captured them.
    shop().db().execute("UPDATE ORDERLINE SET LINESTATUS = ? WHERE ORDERID LIKE 'K%'",
                        {Variant(toNumber(LineStatus::Captured))});
    const int statusKills = killAndComplete("backend-status", at(LineStatus::Billed), lines);
    EXPECT_GT(statusKills, 0) << "no pass was killed between two of its batches";
    EXPECT_EQ(count(ours, {Variant(toNumber(LineStatus::Billed))}), lines);
    EXPECT_EQ(erpCount("STEP = 70"), lines);
    std::printf("killed midway: %d allocation passes, %d status passes\n", allocationKills, statusKills);
}

INSTANTIATE_SHOP_TEST(BackendPassKillTest);

}  // namespace
}  // namespace qel
