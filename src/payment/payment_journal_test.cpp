// The payment journal: an accepted capture or authorisation that cannot be recorded in the shop
// is journalled and never sent to the gateway again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "payment/cc_payment.h"
#include "payment/payment_journal.h"
#include "payment/payment_test_fixture.h"
#include "platform/process/clock.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::failureOf;

class PaymentJournalTest : public test::PaymentShopTest {
protected:
    CCPayment payment_;
};

TEST_P(PaymentJournalTest, AcceptedCaptureThatCannotBeRecordedIsJournalledAndNeverSentAgain) {
    addOrder("J1", 4, {{1, 1, "10"}, {2, 1, "20"}});
    addAuthorization("J1", "4111111111111111", 5);
    shop().db().execute("ALTER TABLE BILLINGLOG RENAME TO BILLINGLOG_AWAY");
    EXPECT_FALSE(payment_.Run("J1"));
    ASSERT_EQ(requests_.size(), 1u);
    const auto files = journalEntryFilesFor("J1");
    ASSERT_EQ(files.size(), 1u);
    // Named by the payment intent's key, "<order>-<24 hex digits>.json", never by the gateway's id.
    EXPECT_EQ(fs::path(files[0]).filename().string().rfind("J1-", 0), 0u);
    EXPECT_EQ(fs::path(files[0]).filename().string().size(), 3u + 24u + 5u);
    EXPECT_NE(logText().find("waits in " + files[0]), std::string::npos);

    // While the entry is there, nothing is sent for the order.
    shop().db().execute("ALTER TABLE BILLINGLOG_AWAY RENAME TO BILLINGLOG");
    EXPECT_FALSE(payment_.Run("J1"));
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(lineStatus("J1", 1), 1);

    // Reconciling records the capture and removes the entry; the order is then done.
    Connection conn;
    conn.open(shop().connectionString());
    const ReconcileResult result = reconcileJournal(conn);
    EXPECT_EQ(result.recorded, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(journalEntryFilesFor("J1").empty());
    EXPECT_EQ(lineStatus("J1", 1), 2);
    EXPECT_EQ(lineStatus("J1", 2), 2);
    Recordset bill = shop().db().query("SELECT BILL_REQUEST_ID, BILL_RCODE, OFFERS FROM BILLINGLOG");
    ASSERT_EQ(bill.recordCount(), 1u);
    EXPECT_EQ(bill.field("BILL_RCODE"), Variant(1));
    EXPECT_EQ(bill.field("OFFERS").toText(), "0:quantity:1^amount:10|1:quantity:1^amount:20");
    EXPECT_FALSE(payment_.Run("J1"));
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_P(PaymentJournalTest, AcceptedAuthoriseAndCaptureKeepsBothRowsInTheJournal) {
    addOrder("J2", 4, {{1, 1, "10"}});
    addAuthorization("J2", "4111111111111111", 20);
    shop().db().execute("ALTER TABLE BILLINGLOG RENAME TO BILLINGLOG_AWAY");
    EXPECT_FALSE(payment_.Run("J2"));
    shop().db().execute("ALTER TABLE BILLINGLOG_AWAY RENAME TO BILLINGLOG");
    const auto entries = readJournalEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The outcome is recorded whole or not at all: both rows wait, neither is in its table.
    ASSERT_EQ(entries[0].rows.size(), 2u);
    EXPECT_EQ(entries[0].rows[0].table, "AUTHORIZATIONLOG");
    EXPECT_EQ(entries[0].rows[1].table, "BILLINGLOG");
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'J2'"), 0);
    Connection conn;
    conn.open(shop().connectionString());
    EXPECT_EQ(reconcileJournal(conn).recorded, 1);
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'J2'"), 1);
    EXPECT_EQ(lineStatus("J2", 1), 2);
}

TEST_P(PaymentJournalTest, LineStatusThatCannotBeSetAfterAnAcceptedCaptureIsJournalled) {
    if (GetParam() != test::DbKind::Sqlite) GTEST_SKIP() << "the refusing trigger is written for SQLite";
    addOrder("J3", 4, {{1, 1, "10"}});
    addAuthorization("J3", "4111111111111111", 5);
    shop().db().executeScript(
        "CREATE TRIGGER NO_LINE_UPDATE BEFORE UPDATE ON ORDERLINE BEGIN SELECT RAISE(ABORT, 'lines are "
        "locked'); "
        "END");
    EXPECT_FALSE(payment_.Run("J3"));
    shop().db().executeScript("DROP TRIGGER NO_LINE_UPDATE");
    const auto entries = readJournalEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The billing row went back with the refused line update: it waits in the entry.
    ASSERT_EQ(entries[0].rows.size(), 1u);
    EXPECT_EQ(entries[0].rows[0].table, "BILLINGLOG");
    EXPECT_EQ(entries[0].lineList, "1");
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'J3'"), 0);
    EXPECT_FALSE(payment_.Run("J3"));
    EXPECT_EQ(requests_.size(), 1u);
    Connection conn;
    conn.open(shop().connectionString());
    EXPECT_EQ(reconcileJournal(conn).recorded, 1);
    EXPECT_EQ(lineStatus("J3", 1), 2);
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'J3'"), 1);
}

INSTANTIATE_SHOP_TEST(PaymentJournalTest);

}  // namespace
}  // namespace qel
