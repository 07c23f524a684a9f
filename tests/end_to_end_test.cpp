// The whole exchange through the qelorder command, as an operator runs it: a shop with the
// sample data, a cycle that exports, the simulated backend that confirms, and the next cycle
// that imports the confirmations. Runs on the embedded SQLite shop and on PostgreSQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "lib/order_status.h"
#include "platform/db/connection.h"
#include "tests/support/postgres_db.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/sim_servers.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using test::DbKind;

struct Result {
    int code = -1;
    std::string output;  // stdout and stderr
};

// Runs qelorder; with a database, QEL_DATABASE points the shop at it whatever its configuration says.
Result qelorder(const std::string& home, const std::string& arguments, const std::string& database = "") {
    const test::ProcessResult run = test::runQelorder(
        "--home '" + home + "' " + arguments, database.empty() ? "" : "QEL_DATABASE='" + database + "' ");
    return {run.code, run.out + run.err};
}

// Runs the simulator program on the same home and database.
Result simulator(const std::string& home, const std::string& arguments, const std::string& database = "") {
    const test::ProcessResult run = test::runQelorderSim(
        "--home '" + home + "' " + arguments, database.empty() ? "" : "QEL_DATABASE='" + database + "' ");
    return {run.code, run.out + run.err};
}

class EndToEndTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override {
        if (GetParam() == DbKind::Postgres) {
            QEL_SKIP_WITHOUT_POSTGRES();
            database_ = test::createFreshPgDatabase(&pgName_);
        }
    }
    void TearDown() override {
        if (!pgName_.empty()) test::dropPgDatabase(pgName_);
    }

    std::map<std::string, std::pair<int, std::string>> orders() {
        Connection connection;
        connection.open(database_.empty() ? "sqlite:" + home_.path() + "/shop.db" : database_);
        std::map<std::string, std::pair<int, std::string>> found;
        for (Recordset rows = connection.query("SELECT ORDERID, ORDERSTATUS, SALESORDERNR FROM ORDERHEADER");
             !rows.eof(); rows.moveNext()) {
            found[rows.field("ORDERID").toText()] = {rows.field("ORDERSTATUS").toInt32(),
                                                     textOrEmpty(rows.field("SALESORDERNR"))};
        }
        return found;
    }

    test::TempDir home_;
    std::string database_;
    std::string pgName_;
};

TEST_P(EndToEndTest, OrdersTravelToTheBackendAndComeBackConfirmed) {
    const auto run = [&](const std::string& arguments) {
        return qelorder(home_.path(), arguments, database_);
    };
    // The sample's ERP and card gateway, as scripts/run.sh starts them (on free ports here).
    test::SimServers sims(home_.path(), test::onDatabase(database_));
    const std::string sample = "init --sample " + sims.sampleAddresses();
    Result result = run(sample);
    ASSERT_EQ(result.code, 0) << result.output;
    ASSERT_EQ(run("init --sample").code, 0);  // a second init changes nothing

    result = run("cycle");
    ASSERT_EQ(result.code, 0) << result.output;
    auto statuses = orders();
    ASSERT_EQ(statuses.size(), 12u);
    for (const auto& [id, status] : statuses) {
        if (id.rfind("W3", 0) == 0) continue;  // W3xxx stand confirmed already
        EXPECT_EQ(status.first, toNumber(OrderStatus::Exported)) << id;
    }
    EXPECT_TRUE(std::filesystem::exists(home_.path() + "/edi/out/orders.edi"));

    result = simulator(home_.path(), "backend --once", database_);
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(home_.path() + "/edi/in/confirm.txt"));

    // Nothing listens at W1004's acknowledgement address: the acknowledgement fails and waits for
    // the next cycle, and the cycle says so on stderr and in its exit code.
    result = run("cycle");
    EXPECT_EQ(result.code, 1) << result.output;
    EXPECT_NE(
        result.output.find("qelorder cycle: ERROR in QelOrderProcess: connection refused by 127.0.0.1:18080"),
        std::string::npos)
        << result.output;
    statuses = orders();
    const std::map<std::string, OrderStatus> expected = {
        {"W1001", OrderStatus::InFulfilment}, {"W1002", OrderStatus::InFulfilment},
        {"W1003", OrderStatus::Confirmed},    {"W1004", OrderStatus::AwaitingAcknowledgement},
        {"W1005", OrderStatus::Confirmed},    {"W1006", OrderStatus::InFulfilment},
        {"W4001", OrderStatus::InFulfilment}, {"W4002", OrderStatus::InFulfilment},
        {"W4003", OrderStatus::InFulfilment}, {"W4004", OrderStatus::InFulfilment}};
    for (const auto& [id, status] : expected) {
        EXPECT_EQ(statuses[id].first, toNumber(status)) << id;
        EXPECT_FALSE(statuses[id].second.empty()) << id;
        EXPECT_LE(statuses[id].second.size(), 9u) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(home_.path() + "/edi/in/confirm.txt"));  // used, then removed

    result = run("status");
    EXPECT_EQ(result.code, 0);
    // Each status and the credit-card payment method show their names beside the numbers.
    const auto lineOf = [&](const std::string& id) {
        const size_t start = result.output.find(id);
        return start == std::string::npos
                   ? std::string()
                   : result.output.substr(start, result.output.find('\n', start) - start);
    };
    EXPECT_NE(lineOf("W1004").find(" 2 awaiting-ack "), std::string::npos) << result.output;
    EXPECT_NE(lineOf("W1001").find(" 4 in-fulfilment "), std::string::npos) << result.output;
    EXPECT_NE(lineOf("W1001").find(" 2 credit-card "), std::string::npos) << result.output;
    result = run("log");
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.output.find("order(s) confirmed"), std::string::npos);
}

// The life of a card order through qelorder: export, the backend's confirmation, allocation
// (lines 0 -> 1), payment (1 -> 2), the backend's billing step (2 -> 3) and fulfilment (order
// 4 -> 5), on the "kx", "bc" and "gr" backends; an order whose product the backend never
// allocates stops on the way with its reason in the log.
TEST_P(EndToEndTest, CardOrderLivesFromSubmissionToFulfilment) {
    const auto run = [&](const std::string& arguments) {
        return qelorder(home_.path(), arguments, database_);
    };
    const auto lineStatuses = [&](const std::string& orderId) {
        Connection connection;
        connection.open(database_.empty() ? "sqlite:" + home_.path() + "/shop.db" : database_);
        std::vector<int> found;
        for (Recordset rows = connection.query(
                 "SELECT LINESTATUS FROM ORDERLINE WHERE ORDERID = ? ORDER BY LINENR", {orderId});
             !rows.eof(); rows.moveNext()) {
            found.push_back(rows.field("LINESTATUS").toInt32());
        }
        return found;
    };
    const std::vector<std::string> travelling = {"W4001", "W4002", "W4003"};
    // The sample's ERP and card gateway, as scripts/run.sh starts them (on free ports here).
    test::SimServers sims(home_.path(), test::onDatabase(database_));
    const std::string sample = "init --sample " + sims.sampleAddresses();
    ASSERT_EQ(run(sample).code, 0);
    const auto sim = [&](const std::string& arguments) { return simulator(home_.path(), arguments, database_); };
    Result result = sim("backend erp --product BOLT-400 --allocate never");
    ASSERT_EQ(result.code, 0) << result.output;

    ASSERT_EQ(run("cycle").code, 0);  // export
    result = sim("backend --once");
    ASSERT_EQ(result.code, 0) << result.output;
    run("cycle");  // confirmation and, in the same cycle, allocation
    result = run("allocate");
    EXPECT_NE(result.output.find("order W4001"), std::string::npos) << result.output;
    for (const std::string& id : travelling)
        EXPECT_EQ(orders()[id].first, toNumber(OrderStatus::InFulfilment)) << id;
    EXPECT_EQ(lineStatuses("W4001"), (std::vector<int>{1, 1}));
    EXPECT_EQ(lineStatuses("W4002"), (std::vector<int>{1}));
    EXPECT_EQ(lineStatuses("W4003"), (std::vector<int>{1}));
    EXPECT_EQ(lineStatuses("W4004"), (std::vector<int>{0}));
    EXPECT_NE(run("log").output.find("Backend returned error: 'Committed quantity not okay.'"),
              std::string::npos);

    result = run("pay --ready");  // the payment run of every order with lines ready to be charged
    EXPECT_EQ(lineStatuses("W4001"), (std::vector<int>{2, 2})) << result.output;

    result = run("backend-status");
    EXPECT_EQ(result.code, 0) << result.output;
    for (const std::string& id : travelling) {
        for (int status : lineStatuses(id)) EXPECT_EQ(status, toNumber(LineStatus::Billed)) << id;
    }
    EXPECT_NE(sim("backend erp")
                  .output.find("W4001   BIS 1  line 1   WID-100   allocated (1 attempt), billing step 70"),
              std::string::npos);

    run("cycle");  // fulfilment
    for (const std::string& id : travelling)
        EXPECT_EQ(orders()[id].first, toNumber(OrderStatus::Fulfilled)) << id;
    EXPECT_EQ(orders()["W4004"].first, toNumber(OrderStatus::InFulfilment));
    EXPECT_NE(run("status").output.find("W4004"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Db, EndToEndTest, ::testing::Values(DbKind::Sqlite, DbKind::Postgres),
                         [](const auto& param) { return test::dbKindName(param.param); });

}  // namespace
}  // namespace qel
