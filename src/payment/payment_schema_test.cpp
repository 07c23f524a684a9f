// The payment log columns' types on a database upgraded from schema version one.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/embedded_sql.h"
#include "host/shop_setup.h"
#include "payment/payment_test_fixture.h"
#include "tests/support/failure_of.h"
#include "tests/support/postgres_db.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::failureOf;

// Runs twice, SQLite and then PostgreSQL; each pass builds a version-one database with sample
// rows, upgrades it and checks how the log columns' text values come out.
TEST(PaymentSchema, VersionOneWithSampleDataUpgrades) {
    for (bool postgres : {false, true}) {
        // Without a PostgreSQL server that pass is skipped, and the skip is reported as a failure
        // only when a server is required.
        if (postgres && !test::postgresMissing().empty()) {
            if (test::postgresRequired())
                ADD_FAILURE() << test::postgresMissing() << ", but QEL_REQUIRE_PG=1";
            continue;
        }
        test::TempDir dir;
        std::string pgName;
        // PostgreSQL gets a fresh database whose name is kept in pgName for dropping; SQLite gets
        // a file in the temporary folder.
        const std::string cs =
            postgres ? test::createFreshPgDatabase(&pgName) : "sqlite:" + dir.path() + "/shop.db";
        {
            Connection conn;
            conn.open(cs);
            const std::string folder = postgres ? "postgres/" : "sqlite/";
            // The initial schema is taken only from the dialect's folder; sample.sql matches under
            // the folder or by its bare name.
            for (const char* name : {"001_initial.sql", "sample.sql"})
                for (const auto& file : embeddedSqlFiles())
                    if (file.name == folder + name || (file.name == name && file.name == "sample.sql"))
                        conn.executeScript(file.text);
            // The version table is written by hand so that initSchema sees version one and
            // upgrades from it.
            conn.executeScript(
                "CREATE TABLE SCHEMAVERSION (VERSION INTEGER NOT NULL PRIMARY KEY, APPLIED TIMESTAMP NOT "
                "NULL)");
            conn.execute("INSERT INTO SCHEMAVERSION (VERSION, APPLIED) VALUES (1, '2024-01-01 00:00:00')");
            // Expected after the upgrade: B1's '1' reads as 1 and its empty BILL_RCODE as Null;
            // B2's 'x' reads as Null and '-1' as -1.
            conn.execute(
                "INSERT INTO BILLINGLOG (BILL_REQUEST_ID, ICS_RCODE, BILL_RCODE, REQUEST_DATETIME) VALUES "
                "('B1', '1', '', '2024-03-15 10:30:00'), ('B2', 'x', '-1', '2024-03-15 10:31:00')");
            // The leading space in ' 1' is expected to read back as the number 1.
            conn.execute(
                "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, ICS_RCODE, AUTH_RCODE, REQUEST_DATETIME) "
                "VALUES ('W1001', ' 1', 1, '2024-03-15 10:30:00')");
            EXPECT_GE(initSchema(conn), 2);
            Recordset bill =
                conn.query("SELECT ICS_RCODE, BILL_RCODE FROM BILLINGLOG ORDER BY BILL_REQUEST_ID");
            EXPECT_EQ(bill.field("ICS_RCODE"), Variant(1)) << postgres;
            EXPECT_TRUE(bill.field("BILL_RCODE").isNull()) << postgres;
            bill.moveNext();
            EXPECT_TRUE(bill.field("ICS_RCODE").isNull()) << postgres;
            EXPECT_EQ(bill.field("BILL_RCODE"), Variant(-1)) << postgres;
            EXPECT_EQ(
                conn.query("SELECT ICS_RCODE FROM AUTHORIZATIONLOG WHERE AUTH_RCODE = 1").field("ICS_RCODE"),
                Variant(1));
            // The later row carries a fraction of a second; its MAX read as a date is expected to
            // equal the whole second.
            conn.execute("INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, REQUEST_DATETIME) VALUES (?, ?)",
                         {"W1001", "2024-03-15 10:30:00.000002"});
            EXPECT_EQ(conn.query("SELECT MAX(REQUEST_DATETIME) AS LATEST FROM AUTHORIZATIONLOG")
                          .field("LATEST")
                          .toDate(),
                      (DateTime{2024, 3, 15, 10, 30, 0}));
        }
        // Dropped only after the inner scope's connection has gone.
        if (postgres) test::dropPgDatabase(pgName);
    }
}

}  // namespace
}  // namespace qel
