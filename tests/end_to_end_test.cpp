// The whole exchange through the qelorder command, as an operator runs it: a shop with the
// sample data, a cycle that exports, the simulated backend that confirms, and the next cycle
// that imports the confirmations. Runs on the embedded SQLite shop and on PostgreSQL.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "lib/order_status.h"
#include "platform/connection.h"
#include "tests/support/postgres_db.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using test::DbKind;

struct Result {
    int code = -1;
    std::string output;
};

// Runs qelorder; with a database, QEL_DATABASE points the shop at it whatever its configuration says.
Result qelorder(const std::string& home, const std::string& arguments, const std::string& database = "") {
    const std::string environment = database.empty() ? "" : "QEL_DATABASE='" + database + "' ";
    const std::string command =
        environment + std::string(QEL_BINARY_DIR) + "/qelorder --home '" + home + "' " + arguments + " 2>&1";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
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
    const auto run = [&](const std::string& arguments) { return qelorder(home_.path(), arguments, database_); };
    Result result = run("init --sample");
    ASSERT_EQ(result.code, 0) << result.output;
    ASSERT_EQ(run("init --sample").code, 0);  // a second init changes nothing

    result = run("cycle");
    ASSERT_EQ(result.code, 0) << result.output;
    auto statuses = orders();
    ASSERT_EQ(statuses.size(), 6u);
    for (const auto& [id, status] : statuses) EXPECT_EQ(status.first, toNumber(OrderStatus::Exported)) << id;
    EXPECT_TRUE(std::filesystem::exists(home_.path() + "/edi/out/orders.edi"));

    result = run("backend-sim --once");
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(home_.path() + "/edi/in/confirm.txt"));

    result = run("cycle");
    ASSERT_EQ(result.code, 0) << result.output;
    statuses = orders();
    const std::map<std::string, OrderStatus> expected = {
        {"W1001", OrderStatus::InFulfilment}, {"W1002", OrderStatus::InFulfilment},
        {"W1003", OrderStatus::Confirmed},    {"W1004", OrderStatus::AwaitingAcknowledgement},
        {"W1005", OrderStatus::Confirmed},    {"W1006", OrderStatus::InFulfilment}};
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

INSTANTIATE_TEST_SUITE_P(Db, EndToEndTest, ::testing::Values(DbKind::Sqlite, DbKind::Postgres),
                         [](const auto& param) { return test::dbKindName(param.param); });

}  // namespace
}  // namespace qel
