/*
 * Tests the sales library: creating components by ProgID and reporting when that fails, caching
 * the shop's connection string, and fetching disconnected recordsets from an SQLite file and, when
 * a test server is reachable, from a fresh PostgreSQL database. Each failure case catches the
 * raised ErrorState with test::failureOf. It then checks the error number, the formatted
 * description and, when a RecordingLog is in scope, how many log entries the failure left.
 * ShopHome::current() is one object for the whole process, so the connection-string cases clear
 * its cache before and after each run.
 */
#include "lib/sales.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "lib/order_status.h"
#include "lib/test_host_doubles.h"
#include "platform/db/db_pool.h"
#include "tests/support/failure_of.h"
#include "tests/support/postgres_db.h"
#include "tests/support/scratch_folder.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(SalesTest, GetComponentReportsCreationFailures) {
    test::RecordingLog log;
    // The registry has no such ProgID, so creation fails inside the guard of Sls_GetComponent. The
    // description joins the creation message, the method text and the info
    // "CreateObject(No.SuchThing) failed", and the one log entry is that guard's report.
    ErrorState unknown = test::failureOf([] { Sls_GetComponent("No.SuchThing"); });
    EXPECT_EQ(unknown.Number, errnum::CannotCreateObject);
    EXPECT_EQ(unknown.Description,
              FormatErrorText("component No.SuchThing is not available", 429, "Lib_Sales.Sls_GetComponent",
                              "CreateObject(No.SuchThing) failed"));
    EXPECT_EQ(log.entries().size(), 1u);

    // The ProgID that log registers creates a log component, not an IConfiguration, so the
    // template's dynamic_pointer_cast yields null and the guard raises TypeMismatch.
    ErrorState wrongInterface = test::failureOf([] { Sls_GetComponent<IConfiguration>(kLogProgId); });
    EXPECT_EQ(wrongInterface.Number, errnum::TypeMismatch);

    EXPECT_NE(Sls_GetComponent("korvex.LOG"), nullptr);
}

class ConnectionStringTest : public ::testing::Test {
protected:
    void SetUp() override { Sls_ResetConnectionStringCache(); }
    // Without this reset, a string cached here would be returned to every later test in the
    // process.
    void TearDown() override { Sls_ResetConnectionStringCache(); }
};

TEST_F(ConnectionStringTest, EmptyOrFailedReadsAreNotCached) {
    test::RecordingLog log;
    test::FixedConfiguration configuration("/shop", "/shop/config", "");
    EXPECT_EQ(Sls_ConnectionString(), "");
    configuration.state().connectionString = "sqlite:/shop/shop.db";
    configuration.state().failLoading = true;
    // The first answer "" was returned but not cached, so this call asks again and fails on
    // loading without caching anything. The next call succeeds, so each of the three calls asked
    // the configuration: instancesAsked is 3.
    ErrorState failed = test::failureOf([] { Sls_ConnectionString(); });
    EXPECT_EQ(failed.Number, errnum::FileNotFound);
    EXPECT_EQ(failed.Description, FormatErrorText("File not found", errnum::FileNotFound,
                                                  "Ondrel.Lib_Sales.Sls_ConnectionString"));
    configuration.state().failLoading = false;
    EXPECT_EQ(Sls_ConnectionString(), "sqlite:/shop/shop.db");
    EXPECT_EQ(configuration.state().instancesAsked, 3);
}

// Runs on an SQLite file and, when a test server is there, on a fresh PostgreSQL database.
class DisconnectedRecordsetTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // True selects PostgreSQL, skipped when no test server is there. Both kinds get the same
        // table, with W1 at status 0 and W2 at status 1.
        if (GetParam()) {
            QEL_SKIP_WITHOUT_POSTGRES();
            connectionString_ = test::createFreshPgDatabase(&pgName_);
        } else {
            // A folder of its own per test: the session pool may still hold the previous test's file.
            folder_ = scratch_.path();
            connectionString_ = "sqlite:" + (folder_ / "shop.db").string();
        }
        Connection setup;
        setup.open(connectionString_);
        setup.executeScript("CREATE TABLE ORDERHEADER (ORDERID VARCHAR(20), ORDERSTATUS INTEGER)");
        setup.execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, ?), (?, ?)",
                      {"W1", 0, "W2", 1});
    }
    void TearDown() override {
        // The pool is cleared before the drop so that no pooled session still holds the database.
        DbPool::instance().clear();
        if (!pgName_.empty()) test::dropPgDatabase(pgName_);
    }

    std::string connectionString_;
    std::string pgName_;
    test::TempDir scratch_;
    fs::path folder_;
};

TEST_P(DisconnectedRecordsetTest, ReturnsTheRowsWithTheConnectionClosed) {
    // With ">= 0" both rows come back, ordered W1 then W2, and they are read after the connection
    // is closed. The field is found as "OrderId" although the column is ORDERID.
    Recordset rows = Sls_GetDisconnectedRecordset(
        "SELECT ORDERID, ORDERSTATUS FROM ORDERHEADER WHERE ORDERSTATUS >= ? ORDER BY ORDERID",
        connectionString_, {0});
    ASSERT_EQ(rows.recordCount(), 2u);
    EXPECT_EQ(rows.field("OrderId").toText(), "W1");
    rows.moveNext();
    EXPECT_EQ(orderStatusOf(rows.field("ORDERSTATUS")), OrderStatus::Exported);
}

TEST_P(DisconnectedRecordsetTest, StatementFailureCarriesTheConnectionErrors) {
    test::RecordingLog log;
    const std::string sql = "SELECT NOSUCHCOLUMN FROM ORDERHEADER";
    // The statement fails after the connection opened, so the info text holds that connection's
    // error list and then the statement.
    ErrorState failed = test::failureOf([&] { Sls_GetDisconnectedRecordset(sql, connectionString_); });
    EXPECT_NE(failed.Number, 0);
    const std::string info = " INFO: Error(s) from connection object:  (1)";
    EXPECT_NE(failed.Description.find(info), std::string::npos) << failed.Description;
    EXPECT_NE(failed.Description.find("] executing: '" + sql + "'.\r\n"), std::string::npos)
        << failed.Description;
    EXPECT_NE(failed.Description.find("Lib_Sales.Sls_GetDisconnectedRecordset"), std::string::npos);
}

TEST_P(DisconnectedRecordsetTest, ConnectionThatCannotOpenGivesOnlyTheStatement) {
    test::RecordingLog log;
    const std::string badString =
        GetParam() ? "postgresql://127.0.0.1:1/nothing" : "sqlite:/no/such/folder/x.db";
    // Opening fails inside Sls_GetOpenConnection, so the caller's connection stays null, its error
    // text is empty and INFO holds only the statement.
    ErrorState failed = test::failureOf([&] { Sls_GetDisconnectedRecordset("SELECT 1", badString); });
    EXPECT_NE(failed.Number, 0);
    EXPECT_NE(failed.Description.find("Lib_Sales.Sls_GetOpenConnection"), std::string::npos);
    EXPECT_NE(failed.Description.find(" INFO:  executing: 'SELECT 1'.\r\n"), std::string::npos)
        << failed.Description;
    EXPECT_EQ(log.entries().size(), 2u);  // one for each operation the failure passed
}

TEST_P(DisconnectedRecordsetTest, CloseConnectionClearsTheReference) {
    auto connection = Sls_GetOpenConnection(connectionString_);
    ASSERT_TRUE(connection && connection->isOpen());
    connection->close();
    // Both calls find a closed or null connection, and each leaves it null without failing.
    Sls_CloseConnection(connection);
    EXPECT_EQ(connection, nullptr);
    Sls_CloseConnection(connection);
    EXPECT_EQ(connection, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Db, DisconnectedRecordsetTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Postgres" : "Sqlite"; });

}  // namespace
}  // namespace qel
