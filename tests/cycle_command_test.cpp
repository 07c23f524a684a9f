// qelorder cycle as a scheduler and a service run it: --json counts per step, --every until a
// signal that lets the step in progress finish, and a shop held by another run while looping.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/db/run_lease.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

test::ProcessResult run(const test::TestShop& shop, const std::string& arguments) {
    return test::runQelorder("--home '" + shop.home() + "' " + arguments);
}


// Waits until `condition` holds; a generous limit only keeps a broken build from hanging the suite.
bool eventually(const std::function<bool()>& condition) {
    for (int round = 0; round < 30000; ++round) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int64_t countOf(test::TestShop& shop, const std::string& sql) {
    return static_cast<int64_t>(shop.db().query(sql).field("N").toDouble());
}

TEST(CycleCommandTest, JsonGivesTheCountsOfEachStepAsOneObject) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    shop.startSimulators();
    test::ProcessResult result = run(shop, "cycle --json");
    ASSERT_EQ(result.code, 0) << result.err;
    auto counts = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(counts.is_object()) << result.out;
    EXPECT_EQ(counts["exported"], 10);
    EXPECT_EQ(counts["confirmed"], 0);
    EXPECT_EQ(counts["errors"], 0);
    EXPECT_EQ(result.err.find('\r'), std::string::npos);  // no progress line when not on a terminal

    ASSERT_EQ(test::runQelorderSim("--home '" + shop.home() + "' backend --once").code, 0);
    const int64_t allocatedBefore =
        countOf(shop, "SELECT COUNT(*) AS N FROM ORDERLINE WHERE LINESTATUS <> 0");
    result = run(shop, "--json cycle");
    counts = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(counts.is_object()) << result.out;
    EXPECT_EQ(counts["exported"], 0);
    EXPECT_EQ(counts["confirmed"], 10);
    EXPECT_EQ(counts["allocated"],
              countOf(shop, "SELECT COUNT(*) AS N FROM ORDERLINE WHERE LINESTATUS <> 0") - allocatedBefore);
    EXPECT_GT(counts["allocated"].get<int64_t>(), 0);
    // W1004's buying organisation does not answer: each error the cycle logged is counted and
    // named on stderr (the same error repeated once, with "(N times)"), and the exit code says so.
    size_t errorLines = 0;
    for (size_t at = result.err.find("qelorder cycle: ERROR in "); at != std::string::npos;
         at = result.err.find("qelorder cycle: ERROR in ", at + 1)) {
        const std::string line = result.err.substr(at, result.err.find('\n', at) - at);
        const size_t times = line.rfind(" times)");
        const size_t open = line.rfind(" (");
        errorLines += times != std::string::npos && times + 7 == line.size() && open != std::string::npos
                          ? std::stoul(line.substr(open + 2, times - open - 2))
                          : 1;
    }
    EXPECT_GT(errorLines, 0u);
    EXPECT_EQ(counts["errors"], errorLines);
    EXPECT_EQ(result.code, 1);

    // Without --json: the cycle's lines, its summary of counts last.
    result = run(shop, "cycle");
    EXPECT_NE(result.out.find("cycle done: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\ncycle: 0 exported, 0 confirmed, 0 acknowledged, 0 lines allocated, "),
              std::string::npos)
        << result.out;
}

TEST(CycleCommandTest, BadDurationsAreUsageErrors) {
    for (const std::string every : {"0", "5x", "-1", "1.5m", "''", "soon"}) {
        SCOPED_TRACE(every);
        const test::ProcessResult result = test::runQelorder("cycle --every " + every);
        EXPECT_EQ(result.code, 2) << result.err;
        EXPECT_EQ(result.firstErrorLine().rfind(
                      "qelorder: --every: must be a duration such as 90, 30s, 5m or 1h", 0),
                  0u)
            << result.err;
    }
}

// SIGTERM in the middle of the export: the export finishes every order it selected (each in the
// file and marked), the cycle goes no further, and the command says why it stopped and exits 0.
TEST(CycleCommandTest, SigtermDuringAStepLetsTheStepFinishThenStops) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    // Enough orders of BIS 1 that its export is still running when the signal comes; a copy of
    // W1003 each.
    constexpr int kExtra = 4000;
    shop.db().executeScript(
        "CREATE TEMP TABLE NUMBERS AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n "
        "< " +
        std::to_string(kExtra) + ") SELECT n FROM c;" +
        "CREATE TEMP TABLE H AS SELECT NUMBERS.n AS K, ORDERHEADER.* FROM NUMBERS, ORDERHEADER WHERE ORDERID "
        "= "
        "'W1003';"
        "UPDATE H SET ORDERID = 'X' || K; ALTER TABLE H DROP COLUMN K; INSERT INTO ORDERHEADER SELECT * FROM "
        "H;"
        "CREATE TEMP TABLE L AS SELECT NUMBERS.n AS K, ORDERLINE.* FROM NUMBERS, ORDERLINE WHERE ORDERID = "
        "'W1003';"
        "UPDATE L SET ORDERID = 'X' || K; ALTER TABLE L DROP COLUMN K; INSERT INTO ORDERLINE SELECT * FROM L;"
        "CREATE TEMP TABLE A AS SELECT NUMBERS.n AS K, ORDERADDRESS.* FROM NUMBERS, ORDERADDRESS WHERE "
        "ORDERID = "
        "'W1003';"
        "UPDATE A SET ORDERID = 'X' || K; ALTER TABLE A DROP COLUMN K; INSERT INTO ORDERADDRESS SELECT * "
        "FROM A;");
    const std::string exportFile = shop.home() + "/edi/out/orders.edi";

    test::BackgroundProcess cycle(test::qelorderCommand(shop.home(), {"cycle", "--every", "1s"}),
                                  test::StartOptions().errorsApart());
    // The export has written its first batch: it is in the middle of its orders.
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(exportFile) && std::filesystem::file_size(exportFile) > 0;
    })) << cycle.errors();
    cycle.signal(SIGTERM);
    const int code = cycle.wait();

    EXPECT_EQ(code, 0) << cycle.output() << cycle.errors();
    EXPECT_NE(cycle.errors().find("qelorder cycle: stopped on SIGTERM after finishing the current step\n"),
              std::string::npos)
        << cycle.errors();
    // The step finished: every selected order of BIS 1 is marked exported and stands in the file once.
    const int64_t exported =
        countOf(shop, "SELECT COUNT(*) AS N FROM ORDERHEADER WHERE BISID = 1 AND ORDERSTATUS = 1");
    EXPECT_EQ(
        countOf(shop, "SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERID LIKE 'X%' AND ORDERSTATUS = 1"),
        kExtra);
    size_t messages = 0;
    std::ifstream file(exportFile);
    for (std::string line; std::getline(file, line);) messages += line.rfind("ENV,", 0) == 0 ? 1 : 0;
    EXPECT_EQ(static_cast<int64_t>(messages), exported);
    EXPECT_EQ(countOf(shop, "SELECT COUNT(*) AS N FROM ORDEREXPORTRECORD WHERE BISID = 1"), exported);
    // ...and the cycle went no further: the next export-file instance (BIS 3) was not touched.
    EXPECT_EQ(countOf(shop, "SELECT ORDERSTATUS AS N FROM ORDERHEADER WHERE ORDERID = 'W4002'"), 0);
    bool stopLogged = false;
    for (const auto& entry : shop.logEntries())
        stopLogged = stopLogged || entry.value("text", "").rfind("stopped on SIGTERM", 0) == 0;
    EXPECT_TRUE(stopLogged);
}

// While looping, a shop held by another run costs one cycle, not the service.
TEST(CycleCommandTest, EveryWaitsOutAHeldShopAndStopsBetweenCyclesOnSigint) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    LeaseHolder heldBy;
    auto lease = RunLease::acquire(shop.connectionString(), 0, heldBy);
    ASSERT_TRUE(lease.has_value());
    test::BackgroundProcess cycle(test::qelorderCommand(shop.home(), {"cycle", "--every", "1s", "--json"}),
                                  test::StartOptions().errorsApart());
    ASSERT_TRUE(eventually([&] { return cycle.errors().find("this cycle is skipped") != std::string::npos; }))
        << cycle.errors();
    EXPECT_NE(cycle.errors().find("qelorder cycle: another run holds the shop since "), std::string::npos);
    lease->release();
    ASSERT_TRUE(eventually([&] { return cycle.output().find("\"exported\":10") != std::string::npos; }))
        << cycle.output() << cycle.errors();
    cycle.signal(SIGINT);
    EXPECT_EQ(cycle.wait(), 0) << cycle.errors();
    EXPECT_NE(cycle.errors().find("qelorder cycle: stopped on SIGINT"), std::string::npos) << cycle.errors();
    // One JSON object per cycle, each on its own line.
    std::istringstream lines(cycle.output());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
}

}  // namespace
}  // namespace qel
