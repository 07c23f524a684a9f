// Card numbers at rest, no double charge, one run per order, numbers for the gateway, and the
// log columns' types on an upgraded database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <locale>

#include "host/embedded_sql.h"
#include "host/shop_setup.h"
#include "payment/card_vault.h"
#include "payment/cc_payment.h"
#include "payment/payment_journal.h"
#include "payment/payment_test_fixture.h"
#include "payment/payment_values.h"
#include "platform/clock.h"
#include "platform/database_lock.h"
#include "tests/support/failure_of.h"
#include "tests/support/postgres_db.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::failureOf;

class PaymentMendsTest : public test::PaymentShopTest {
protected:
    CCPayment payment_;
};

TEST_P(PaymentMendsTest, AcceptedCaptureThatCannotBeRecordedIsJournalledAndNeverSentAgain) {
    addOrder("J1", 4, {{1, 1, "10"}, {2, 1, "20"}});
    addAuthorization("J1", "4111111111111111", 5);
    // Renaming BILLINGLOG makes the capture's insert fail after the gateway has already accepted
    // it, which sends the reply to the journal.
    shop().db().execute("ALTER TABLE BILLINGLOG RENAME TO BILLINGLOG_AWAY");
    EXPECT_FALSE(payment_.Run("J1"));
    // Exactly one request went out: the capture that was accepted.
    ASSERT_EQ(requests_.size(), 1u);
    const auto files = journalEntryFilesFor("J1");
    ASSERT_EQ(files.size(), 1u);
    // Named by the payment intent's key, "<order>-<24 hex digits>.json", never by the gateway's id.
    EXPECT_EQ(fs::path(files[0]).filename().string().rfind("J1-", 0), 0u);
    // 3 counts "J1-", 24 the hex digits and 5 ".json", 32 characters in all.
    EXPECT_EQ(fs::path(files[0]).filename().string().size(), 3u + 24u + 5u);
    EXPECT_NE(logText().find("waits in " + files[0]), std::string::npos);

    // While the entry is there, nothing is sent for the order.
    shop().db().execute("ALTER TABLE BILLINGLOG_AWAY RENAME TO BILLINGLOG");
    // With the table back, Run still refuses: the journal entry alone blocks the order, and no
    // second request is made.
    EXPECT_FALSE(payment_.Run("J1"));
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(lineStatus("J1", 1), 1);

    // Reconciling records the capture and removes the entry; the order is then done.
    Connection conn;
    conn.open(shop().connectionString());
    const ReconcileResult result = reconcileJournal(conn);
    EXPECT_EQ(result.recorded, 1);
    EXPECT_EQ(result.failed, 0);
    // The file goes only after the commit, and both lines of the entry's lineList reach status 2.
    EXPECT_TRUE(journalEntryFilesFor("J1").empty());
    EXPECT_EQ(lineStatus("J1", 1), 2);
    EXPECT_EQ(lineStatus("J1", 2), 2);
    Recordset bill = shop().db().query("SELECT BILL_REQUEST_ID, BILL_RCODE, OFFERS FROM BILLINGLOG");
    ASSERT_EQ(bill.recordCount(), 1u);
    // The code is stored as the integer 1, not as the reply's text.
    EXPECT_EQ(bill.field("BILL_RCODE"), Variant(1));
    // The offers are joined as offersForLog joins them: one item per line, with "|" between.
    EXPECT_EQ(bill.field("OFFERS").toText(), "0:quantity:1^amount:10|1:quantity:1^amount:20");
    // With the intent closed and the lines at status 2, Run still sends nothing.
    EXPECT_FALSE(payment_.Run("J1"));
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_P(PaymentMendsTest, AcceptedAuthoriseAndCaptureKeepsBothRowsInTheJournal) {
    addOrder("J2", 4, {{1, 1, "10"}});
    // A third argument of 20, against 5 for J1, makes Run authorise again as well as capture, so
    // the accepted reply carries two rows.
    addAuthorization("J2", "4111111111111111", 20);
    shop().db().execute("ALTER TABLE BILLINGLOG RENAME TO BILLINGLOG_AWAY");
    EXPECT_FALSE(payment_.Run("J2"));
    shop().db().execute("ALTER TABLE BILLINGLOG_AWAY RENAME TO BILLINGLOG");
    const auto entries = readJournalEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The outcome is recorded whole or not at all: both rows wait, neither is in its table.
    ASSERT_EQ(entries[0].rows.size(), 2u);
    // The rows keep the order of the run: the authorisation comes before the capture that refers
    // to it.
    EXPECT_EQ(entries[0].rows[0].table, "AUTHORIZATIONLOG");
    EXPECT_EQ(entries[0].rows[1].table, "BILLINGLOG");
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'J2'"), 0);
    Connection conn;
    conn.open(shop().connectionString());
    EXPECT_EQ(reconcileJournal(conn).recorded, 1);
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'J2'"), 1);
    EXPECT_EQ(lineStatus("J2", 1), 2);
}

TEST_P(PaymentMendsTest, LineStatusThatCannotBeSetAfterAnAcceptedCaptureIsJournalled) {
    // RAISE(ABORT) inside a trigger is SQLite syntax, so the other databases skip this case.
    if (GetParam() != test::DbKind::Sqlite) GTEST_SKIP() << "the refusing trigger is written for SQLite";
    addOrder("J3", 4, {{1, 1, "10"}});
    addAuthorization("J3", "4111111111111111", 5);
    // The trigger refuses every ORDERLINE update. The status change therefore fails after the
    // billing row was written in the same transaction, and both are rolled back.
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
    // As for J1, the entry alone keeps the order from being sent again.
    EXPECT_FALSE(payment_.Run("J3"));
    EXPECT_EQ(requests_.size(), 1u);
    Connection conn;
    conn.open(shop().connectionString());
    EXPECT_EQ(reconcileJournal(conn).recorded, 1);
    EXPECT_EQ(lineStatus("J3", 1), 2);
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'J3'"), 1);
}

TEST_P(PaymentMendsTest, AnOrderHeldByAnotherRunIsBusy) {
    addOrder("L1", 4, {{1, 1, "10"}});
    addAuthorization("L1", "4111111111111111", 5);
    {
        const std::string shopDb = shop().connectionString();
        const auto other = DatabaseLock::tryTake(shopDb, paymentLockName("L1"));
        ASSERT_TRUE(other.has_value());
        EXPECT_FALSE(DatabaseLock::tryTake(shopDb, paymentLockName("L1")).has_value());
        EXPECT_TRUE(DatabaseLock::tryTake(shopDb, paymentLockName("L2")).has_value());
        EXPECT_FALSE(payment_.Run("L1"));
        EXPECT_TRUE(requests_.empty());
        EXPECT_NE(logText().find("Order L1 is busy"), std::string::npos);
    }
    EXPECT_TRUE(payment_.Run("L1"));
    EXPECT_EQ(requests_.size(), 1u);
}

// Sealed text begins with "sealed:" and the number's last four digits. The fresh nonce makes each
// seal differ, yet both open to the same number.
TEST_P(PaymentMendsTest, CardNumbersAreSealedWithAKeyOfModeSixHundred) {
    const std::string sealed = sealCardNumber("4111111111111111");
    EXPECT_EQ(sealed.rfind("sealed:1111:", 0), 0u);
    EXPECT_NE(sealCardNumber("4111111111111111"), sealed);  // a fresh nonce each time
    EXPECT_EQ(openCardNumber(sealed), "4111111111111111");
    EXPECT_EQ(openCardNumber("4111111111111111"), "4111111111111111");  // stored before sealing
    struct stat info {};
    ASSERT_EQ(::stat(cardKeyFilePath().c_str(), &info), 0);
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(cardKeyFilePath(), shop().home() + "/config/card.key");

    // Plain numbers already stored (sample data, older rows) are sealed by init.
    addAuthorization("K1", "5555555555554444", 5);
    // prepareCardStore rewrites the plain number in K1's row in place as a sealed one.
    prepareCardStore(shop().db());
    const std::string stored = shop()
                                   .db()
                                   .query("SELECT CUSTOMER_CC_NUMBER FROM AUTHORIZATIONLOG")
                                   .field("CUSTOMER_CC_NUMBER")
                                   .toText();
    // Masking shows only the last four digits of the sealed text.
    EXPECT_EQ(maskCardNumber(stored), "****4444");
    EXPECT_EQ(openCardNumber(stored), "5555555555554444");

    // Without its key a sealed number does not open, and the failure shows no digits.
    forgetCardKey();
    ::setenv("QEL_CARD_KEY_FILE", (shop().home() + "/config/other.key").c_str(), 1);
    const auto failure = failureOf([&] { openCardNumber(stored); });
    ::unsetenv("QEL_CARD_KEY_FILE");
    // The key is forgotten again after the variable is unset, so later cases load the shop's own
    // key.
    forgetCardKey();
    EXPECT_NE(failure.Number, 0);
    EXPECT_EQ(failure.Description.find("5555"), std::string::npos);
}

TEST_P(PaymentMendsTest, RunSendsTheOpenedCardAndLogsOnlySealedNumbers) {
    addOrder("P1", 4, {{1, 1, "10"}});
    // The stored authorisation is already sealed. A third argument of 30 makes Run authorise
    // again, which writes a second AUTHORIZATIONLOG row.
    addAuthorization("P1", sealCardNumber("4111111111111111"), 30);
    ASSERT_TRUE(payment_.Run("P1"));
    // The gateway receives the opened number, never the sealed text.
    EXPECT_EQ(requests_[0].field("customer_cc_number"), "4111111111111111");
    EXPECT_EQ(countRows("SELECT * FROM AUTHORIZATIONLOG WHERE CUSTOMER_CC_NUMBER LIKE '%4111111111111111%'"),
              0);
    // 2 counts the row added above and the row Run logged, both sealed.
    EXPECT_EQ(countRows("SELECT * FROM AUTHORIZATIONLOG WHERE CUSTOMER_CC_NUMBER LIKE 'sealed:1111:%'"), 2);
}

// Decimal commas in the process's locale change nothing the gateway sees.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(PaymentNumbers, AmountsAreWrittenTheSameWhateverTheLocale) {
    // locale::global returns the previous global locale, which is restored below. The checks use
    // EXPECT rather than ASSERT, so that restore is always reached.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    struct Case {
        double value;
        const char* text;
    } cases[] = {{12.5, "12.5"}, {10, "10"},    {139.16000000000003, "139.16"}, {1234567.25, "1234567.25"},
                 {0, "0"},       {-3.5, "-3.5"}};
    // The expected texts show no grouping, a point as the decimal separator, no trailing zeros and
    // no binary error: 139.16000000000003 gives "139.16".
    for (const auto& c : cases) EXPECT_EQ(amountText(c.value), c.text) << c.text;
    std::locale::global(before);

    struct Rounding {
        double value;
        int16_t decimals;
        double expected;
    } roundings[] = {{10.005, 2, 10},  {10.015, 2, 10.02}, {2.5, 0, 2},   {3.5, 0, 4},    {1.2345, 3, 1.234},
                     {99.995, 2, 100}, {-10.005, 2, -10},  {7.1, 2, 7.1}, {1200, 0, 1200}};
    // The cases agree with halves going to the even digit: 2.5 gives 2, 3.5 gives 4, 10.015 gives
    // 10.02, and 1.2345 to three places gives 1.234.
    for (const auto& r : roundings) EXPECT_EQ(roundAmount(r.value, r.decimals), r.expected) << r.value;

    // codeValue trims its text (" -1 " gives -1) and maps an empty text to Null. It raises on a
    // non-number unless lenient, where it gives Null.
    EXPECT_TRUE(codeValue("").isNull());
    EXPECT_EQ(codeValue(" -1 "), Variant(-1));
    EXPECT_NE(failureOf([] { codeValue("SOK"); }).Number, 0);
    EXPECT_TRUE(codeValue("SOK", true).isNull());
}

TEST(PaymentSchema, VersionOneWithSampleDataUpgrades) {
    // Runs once on SQLite and once on PostgreSQL. PostgreSQL is skipped when it is unavailable,
    // but QEL_REQUIRE_PG=1 turns that skip into a failure.
    for (bool postgres : {false, true}) {
        if (postgres && !test::postgresMissing().empty()) {
            if (test::postgresRequired())
                ADD_FAILURE() << test::postgresMissing() << ", but QEL_REQUIRE_PG=1";
            continue;
        }
        test::TempDir dir;
        std::string pgName;
        const std::string cs =
            postgres ? test::createFreshPgDatabase(&pgName) : "sqlite:" + dir.path() + "/shop.db";
        {
            Connection conn;
            conn.open(cs);
            const std::string folder = postgres ? "postgres/" : "sqlite/";
            // Runs the database folder's 001_initial.sql and sample.sql, plus a sample.sql at the
            // top level that both databases share.
            for (const char* name : {"001_initial.sql", "sample.sql"})
                for (const auto& file : embeddedSqlFiles())
                    if (file.name == folder + name || (file.name == name && file.name == "sample.sql"))
                        conn.executeScript(file.text);
            // A SCHEMAVERSION table holding only version 1 makes initSchema treat the database as
            // version one and run the later upgrades.
            conn.executeScript(
                "CREATE TABLE SCHEMAVERSION (VERSION INTEGER NOT NULL PRIMARY KEY, APPLIED TIMESTAMP NOT "
                "NULL)");
            conn.execute("INSERT INTO SCHEMAVERSION (VERSION, APPLIED) VALUES (1, '2024-01-01 00:00:00')");
            // The codes are stored as text: '1', '', 'x' and '-1'. The upgrade turns them into 1,
            // Null, Null and -1, which the checks below read back in BILL_REQUEST_ID order.
            conn.execute(
                "INSERT INTO BILLINGLOG (BILL_REQUEST_ID, ICS_RCODE, BILL_RCODE, REQUEST_DATETIME) VALUES "
                "('B1', '1', '', '2024-03-15 10:30:00'), ('B2', 'x', '-1', '2024-03-15 10:31:00')");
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
            // ' 1', with its leading space, also becomes 1.
            EXPECT_EQ(
                conn.query("SELECT ICS_RCODE FROM AUTHORIZATIONLOG WHERE AUTH_RCODE = 1").field("ICS_RCODE"),
                Variant(1));
            // A timestamp with a microsecond fraction is accepted, and the DateTime read back
            // through MAX equals the whole second 10:30:00.
            conn.execute("INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, REQUEST_DATETIME) VALUES (?, ?)",
                         {"W1001", "2024-03-15 10:30:00.000002"});
            EXPECT_EQ(conn.query("SELECT MAX(REQUEST_DATETIME) AS LATEST FROM AUTHORIZATIONLOG")
                          .field("LATEST")
                          .toDate(),
                      (DateTime{2024, 3, 15, 10, 30, 0}));
        }
        // Each PostgreSQL pass drops the fresh database it created.
        if (postgres) test::dropPgDatabase(pgName);
    }
}

INSTANTIATE_SHOP_TEST(PaymentMendsTest);

}  // namespace
}  // namespace qel
