// Card payments through the qelorder command on the sample shop, on SQLite and PostgreSQL: the
// ready orders charged, the log shown masked, refund and re-authorisation by request id, the
// first authorisation from a form, the HTTP gateway simulator, and two processes paying one
// order at once.
#include <gtest/gtest.h>

#include <memory>

#include "platform/db/connection.h"
#include "sim/gateway/gateway_http_server.h"
#include "tests/support/http_server.h"
#include "tests/support/postgres_db.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/sim_servers.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using test::DbKind;

// Outcome of one qelorder run: the exit code, and the output the test searches. The code starts at
// -1, so a Result that was never filled in cannot pass for a run that exited 0.
struct Result {
    int code = -1;
    std::string output;
};

// The fixture runs once per database kind. Each test builds its own temporary home, simulators and
// sample shop, so no order state carries over from one test to the next.
class PaymentEndToEndTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override {
        if (GetParam() == DbKind::Postgres) {
            // On Postgres the test is skipped when no server is configured. Otherwise it gets a
            // newly created database, whose name is kept in pgName_ so TearDown can drop it.
            QEL_SKIP_WITHOUT_POSTGRES();
            database_ = test::createFreshPgDatabase(&pgName_);
        }
        // The sample's card gateway (and ERP), played by qelorder-sim as scripts/run.sh starts them.
        sims_ = std::make_unique<test::SimServers>(home_.path(), test::onDatabase(database_));
        // This must run after sims_ exists, because init writes the simulators' addresses into the
        // sample shop. Every test depends on it, hence ASSERT rather than EXPECT.
        ASSERT_EQ(run("init --sample " + sims_->sampleAddresses()).code, 0);
    }
    void TearDown() override {
        // pgName_ stays empty on SQLite and when Postgres is skipped, so only a database this test
        // created is dropped. TearDown also runs after a failed test.
        if (!pgName_.empty()) test::dropPgDatabase(pgName_);
    }

    // A qelorder process on this shop that runs beside others until it is waited for.
    std::unique_ptr<test::BackgroundProcess> start(const std::vector<std::string>& arguments) const {
        // QEL_DATABASE is only set on Postgres; on SQLite the process is left to find the shop
        // from its home.
        test::StartOptions options;
        if (!database_.empty()) options.set("QEL_DATABASE=" + database_);
        return std::make_unique<test::BackgroundProcess>(test::qelorderCommand(home_.path(), arguments), options);
    }
    // The output is taken only after wait returns. Calling finish on the first process blocks
    // while the second keeps running beside it.
    static Result finish(test::BackgroundProcess& process) {
        const int code = process.wait();
        return {code, process.output()};
    }
    // The home path is single-quoted into the command line, and QEL_DATABASE is prefixed as an
    // environment assignment only on Postgres. stdout and stderr are joined, so a message is found
    // whichever stream it went to.
    Result run(const std::string& arguments) const {
        const test::ProcessResult ran =
            test::runQelorder("--home '" + home_.path() + "' " + arguments,
                              database_.empty() ? "" : "QEL_DATABASE='" + database_ + "' ");
        return {ran.code, ran.out + ran.err};
    }

    // Opened lazily on first use and then kept for the whole test. It must reach the same database
    // as the qelorder runs: shop.db in the home on SQLite, or the Postgres connection string.
    Connection& db() {
        if (!db_.isOpen()) db_.open(database_.empty() ? "sqlite:" + home_.path() + "/shop.db" : database_);
        return db_;
    }
    // Returns the first column of the first row as a 32-bit integer. Callers pass queries that
    // always yield a row, such as COUNT(*) or a lookup of a sample order.
    int value(const std::string& sql, const std::vector<Variant>& params) {
        return db().query(sql, params).row().front().toInt32();
    }
    // Later runs charge through whatever host this sales parameter names, so it must be set before
    // the run under test starts.
    void setGateway(const std::string& host) {
        db().execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'", {host});
    }

    test::TempDir home_;
    std::string database_, pgName_;
    std::unique_ptr<test::SimServers> sims_;
    // The test's own connection, used only for checks and setup, separate from the processes under
    // test.
    Connection db_;
};

// The sample has two ready orders: W3001 is charged, and W3002 carries a card the gateway refuses.
TEST_P(PaymentEndToEndTest, ReadyOrdersAreChargedAndShownMasked) {
    Result result = run("pay --ready");
    EXPECT_EQ(result.code, 1) << result.output;  // the refused card makes the run fail
    EXPECT_NE(result.output.find("W3001: paid, request id "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("W3002: not paid"), std::string::npos) << result.output;
    // The refusal is printed from what the run hands back, with the gateway's words.
    EXPECT_NE(result.output.find("qelorder pay: W3002: DCARDREFUSED"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("1 of 2 ready orders paid"), std::string::npos) << result.output;
    // Both lines of W3001 are counted at status 2 after the charge, so the expected count is 2.
    EXPECT_EQ(value("SELECT COUNT(*) FROM ORDERLINE WHERE ORDERID = ? AND LINESTATUS = 2", {"W3001"}), 2);
    // The refusal moves W3002's header to status 8 and its line to status 4.
    EXPECT_EQ(value("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {"W3002"}), 8);
    EXPECT_EQ(value("SELECT LINESTATUS FROM ORDERLINE WHERE ORDERID = ?", {"W3002"}), 4);
    // The pattern matches any stored number that still holds the test card's first eight digits. A
    // count of 0 means no card number in AUTHORIZATIONLOG was kept in the clear.
    EXPECT_EQ(value("SELECT COUNT(*) FROM AUTHORIZATIONLOG WHERE CUSTOMER_CC_NUMBER LIKE ?", {"%41111111%"}),
              0);
    // A second ready run finds neither order ready any more, so its whole output is exactly this
    // line.
    EXPECT_EQ(run("pay --ready").output, "0 of 0 ready orders paid\n");
    // One order that cannot be charged says why, instead of pointing at a log that says nothing.
    result = run("pay W3001");
    // An order with nothing to charge is a failed run (exit 1), and the message gives its current
    // order status.
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.output.find("qelorder pay: W3001 has nothing to charge now: order status 4"),
              std::string::npos)
        << result.output;
    // An id the shop does not know also exits 1, with its own message.
    result = run("pay W9999");
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.output.find("qelorder pay: no order W9999"), std::string::npos) << result.output;

    // The payments view shows the card as its last four digits. Neither it nor the log contains
    // the full number.
    result = run("payments W3001");
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.output.find("CUSTOMER_CC_NUMBER=****1111"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("BILLINGLOG: 1 row"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(run("log").output.find("4111111111111111"), std::string::npos);

    // The refund must name the real capture, so its request id is read back from the BILLINGLOG
    // row the charge wrote.
    const std::string billId =
        db().query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'W3001'")
            .row()[0]
            .toText();
    result = run("refund --request-id " + billId + " --amount 12.5");
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("refunded 12.5"), std::string::npos) << result.output;
    // Each malformed or non-positive amount, a comma decimal and "inf" included, is rejected as
    // bad usage (exit 2). The REFUNDLOG count of 1 below shows none of them was recorded.
    for (const char* bad : {"abc", "-1", "0", "12,5", "inf"}) {
        EXPECT_EQ(run("refund --request-id " + billId + " --amount " + bad).code, 2) << bad;
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM REFUNDLOG WHERE BILL_REQUEST_ID = ?", {billId}), 1);
    // More than is left of the capture is refused by the shop, with the amounts.
    result = run("refund --request-id " + billId + " --amount 100000");
    EXPECT_EQ(result.code, 1) << result.output;
    // The shop refuses the refund itself, before any row is written; the REFUNDLOG count stays 1.
    // The message names the capture and the 12.50 already refunded.
    EXPECT_NE(result.output.find("qelorder refund: The refund of 100000.00 is above what is left of capture " + billId),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("12.50 refunded"), std::string::npos) << result.output;
    EXPECT_EQ(value("SELECT COUNT(*) FROM REFUNDLOG WHERE BILL_REQUEST_ID = ?", {billId}), 1);

    // A re-authorisation is addressed by the stored request id of an authorisation already in the
    // sample.
    result = run("authorize --request-id 1710498600000000000003");  // W1001's authorisation
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("authorised, request id "), std::string::npos) << result.output;
}

// The last name contains an apostrophe, so the stored row, found by the exact name, shows the
// value survived quoting on both databases.
TEST_P(PaymentEndToEndTest, FirstAuthorisationFromAFormFile) {
    test::writeFile(home_.path() + "/form.json", R"({"origin": 0, "header": {
        "BASKETID": "B-77", "QUOTATIONID": null, "CURRENCYCODE": "EUR", "CCFIRSTNAME": "Jan",
        "CCLASTNAME": "O'Brien", "CCEMAIL": "jan@example.com", "CCPHONE": "+31", "CCSTREET": "Gracht 1",
        "CCCITY": "Amsterdam", "CCSTATE": "", "CCZIP": "1015", "CCCOUNTRY": "NL",
        "CCNUMBER": "4111111111111111", "CCEXPIRYMONTH": "12", "CCEXPIRYYEAR": "2099", "CCTYPE": "Visa",
        "TAXTOTAL": 21, "FREIGHTTOTAL": 5, "FREIGHTTAXTOTAL": 1.05, "DISCOUNTTOTAL": 0, "TOTAL": 127.05}})");
    Result result = run("init-authorize '" + home_.path() + "/form.json'");
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("ics_rcode=1\n"), std::string::npos) << result.output;
    // The authorised amount printed is the form's TOTAL, 127.05, formatted with two decimals.
    EXPECT_NE(result.output.find("auth_auth_amount=127.05\n"), std::string::npos) << result.output;
    EXPECT_EQ(
        value("SELECT COUNT(*) FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? AND CUSTOMER_LASTNAME = ?",
              {"B-77", "O'Brien"}),
        1);
    // A form path that does not exist makes init-authorize exit 1.
    EXPECT_EQ(run("init-authorize '" + home_.path() + "/missing.json'").code, 1);
}

// Charges through the in-process HTTP simulator; requestCount of 1 shows a single request carried
// the whole charge.
TEST_P(PaymentEndToEndTest, ChargesThroughTheHttpGatewaySimulator) {
    sim::GatewayHttpServer gateway;
    std::string error;
    ASSERT_TRUE(gateway.start("127.0.0.1", 0, error)) << error;
    setGateway(gateway.url() + "/ics");
    Result result = run("pay W3001");
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(gateway.requestCount(), 1u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM ORDERLINE WHERE ORDERID = ? AND LINESTATUS = 2", {"W3001"}), 2);
}

TEST_P(PaymentEndToEndTest, TwoProcessesPayingOneOrderSendOneRequest) {
    test::HttpTestServer gateway;
    test::HttpAnswer slow{
        200,
        "ics_rcode=1\nics_rflag=SOK\nics_rmsg=ok\nrequest_id=1797000000000000000001\nbill_rcode=1\n"
        "bill_bill_amount=217.80\n"};
    // The 1.5 second delay keeps the first request in flight while the second process reaches the
    // order, so the two really contend.
    slow.delaySeconds = 1.5;
    gateway.answer("/ics", slow);
    setGateway(gateway.url("/ics"));
    const auto first = start({"pay", "W3001"});
    const auto second = start({"pay", "W3001"});
    const Result a = finish(*first), b = finish(*second);
    // Only one request reaches the gateway. Exit codes summing to 1 mean one run exited 0 and the
    // other 1, and the loser logs that the order was busy.
    EXPECT_EQ(gateway.receivedCount(), 1u) << a.output << b.output;
    EXPECT_EQ(a.code + b.code, 1) << a.output << b.output;  // one paid, one returned False
    EXPECT_NE(run("log").output.find("Order W3001 is busy"), std::string::npos);
    EXPECT_EQ(value("SELECT COUNT(*) FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {"W3001"}), 1);
}

// An HTTP 500 counts as a failed charge even though the body carries ics_rcode=1.
TEST_P(PaymentEndToEndTest, AGatewayThatFailsLeavesTheOrderReady) {
    test::HttpTestServer gateway;
    gateway.answer("/ics", test::HttpAnswer{500, "ics_rcode=1\n"});
    setGateway(gateway.url("/ics"));
    Result result = run("pay W3001");
    EXPECT_EQ(result.code, 1) << result.output;
    // W3001's lines stay at status 1 and no BILLINGLOG row is written, so the order is still ready
    // for a later run. The log names the HTTP status.
    EXPECT_EQ(value("SELECT COUNT(*) FROM ORDERLINE WHERE ORDERID = ? AND LINESTATUS = 1", {"W3001"}), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {"W3001"}), 0);
    EXPECT_NE(run("log").output.find("HTTP 500"), std::string::npos);
}

// A re-authorisation reverses the authorisation it replaces; a reversal the gateway refuses leaves
// a hold no longer needed, which payments and doctor name until a reversal is accepted.
TEST_P(PaymentEndToEndTest, ReplacedAuthorisationIsReversedOrReportedWhereTheGatewayRefuses) {
    sim::GatewayHttpServer gateway;
    std::string error;
    ASSERT_TRUE(gateway.start("127.0.0.1", 0, error)) << error;
    setGateway(gateway.url());
    // Reversals are refused before the re-authorisation, so the replaced authorisation stays held.
    gateway.setAllowsReversals(false);
    Result result = run("authorize --request-id 1710498600000000000003");  // W1001's authorisation
    ASSERT_EQ(result.code, 0) << result.output;
    const std::string held = "held, no longer needed: authorisation ID:1710498600000000000003 of order W1001";
    // The payments run is repeated inside the failure message, so its output is only printed when
    // the check fails.
    EXPECT_NE(run("payments").output.find(held), std::string::npos) << run("payments").output;
    EXPECT_NE(run("payments W1001").output.find(held), std::string::npos);
    Result doctor = run("doctor");
    EXPECT_NE(doctor.output.find("authorisation ID:1710498600000000000003 of order W1001"), std::string::npos)
        << doctor.output;
    EXPECT_NE(doctor.output.find("fix: qelorder payments reconcile"), std::string::npos) << doctor.output;

    // Allowed again: renewing the gateway's own authorisation releases it at once; the first hold,
    // unknown to this gateway, stays refused and listed after reconcile tries it again.
    gateway.setAllowsReversals(true);
    // Picks the authorisation this gateway issued for W1001: the accepted row whose request id
    // differs from the sample's.
    const std::string issued = db().query("SELECT AUTH_REQUEST_ID FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = "
                                          "'W1001' AND AUTH_REQUEST_ID <> '1710498600000000000003' AND AUTH_RCODE = 1")
                                   .row()[0]
                                   .toText();
    ASSERT_EQ(run("authorize --request-id " + issued).code, 0);
    // Renewing the gateway's own authorisation records exactly one accepted reversal intent, whose
    // LINES column holds that issued id.
    EXPECT_EQ(value("SELECT COUNT(*) FROM PAYMENTINTENT WHERE KIND = 'reversal' AND STATE = 'accepted' AND LINES = ?",
                    {issued}),
              1);
    Result reconcile = run("payments reconcile");
    EXPECT_EQ(reconcile.code, 0) << reconcile.output;
    // Reconcile reverses nothing: the sample's hold is still refused and stays counted as held, no
    // longer needed.
    EXPECT_NE(reconcile.output.find("0 replaced authorisation(s) reversed, 1 held, no longer needed"),
              std::string::npos)
        << reconcile.output;
    // The released authorisation is no longer listed by payments.
    EXPECT_EQ(run("payments").output.find("authorisation ID:" + issued), std::string::npos);
}

TEST_P(PaymentEndToEndTest, AnUnknownCaptureOutcomeIsShownEverywhereUntilReconcileResolvesIt) {
    sim::GatewayHttpServer gateway;
    std::string error;
    ASSERT_TRUE(gateway.start("127.0.0.1", 0, error)) << error;
    sim::GatewayFaults garbage;
    garbage.mode = "garbage";  // the gateway captures, its reply cannot be read
    gateway.setFaults(garbage);
    setGateway(gateway.url());
    // The capture happens at the gateway but the reply is unreadable, so the run fails and W3001's
    // two lines stay at status 1.
    EXPECT_EQ(run("pay W3001").code, 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM ORDERLINE WHERE ORDERID = ? AND LINESTATUS = 1", {"W3001"}), 2);

    // status, show, payments and doctor all report the held order. payments and doctor also exit 1
    // while it is held.
    Result status = run("status");
    EXPECT_NE(status.output.find("held: capture outcome unknown"), std::string::npos) << status.output;
    EXPECT_NE(run("show W3001").output.find("capture outcome unknown (payment intent W3001-"), std::string::npos);
    Result payments = run("payments W3001");
    EXPECT_EQ(payments.code, 1);
    EXPECT_NE(payments.output.find("capture outcome unknown: payment intent W3001-"), std::string::npos)
        << payments.output;
    Result doctor = run("doctor");
    EXPECT_EQ(doctor.code, 1);
    EXPECT_NE(doctor.output.find("✗ 1 payment(s) held, capture outcome unknown: W3001 — fix: qelorder payments "
                                 "reconcile"),
              std::string::npos)
        << doctor.output;

    // With the faults cleared, reconcile asks the gateway about the open intent and records the
    // capture it finds instead of charging again.
    gateway.setFaults({});
    Result reconcile = run("payments reconcile");
    EXPECT_EQ(reconcile.code, 0) << reconcile.output;
    EXPECT_NE(reconcile.output.find("1 order(s) with an unknown payment outcome resolved (1 capture(s) recorded), "
                                    "0 still unknown"),
              std::string::npos)
        << reconcile.output;
    EXPECT_EQ(gateway.requestCount(), 2u);  // the capture and the query that found it
    EXPECT_EQ(value("SELECT COUNT(*) FROM ORDERLINE WHERE ORDERID = ? AND LINESTATUS = 2", {"W3001"}), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {"W3001"}), 1);
    // Once resolved, doctor no longer reports any held payment.
    EXPECT_EQ(run("doctor").output.find("payment(s) held"), std::string::npos);
}

TEST_P(PaymentEndToEndTest, AReadyRunWithAnUnreadableReplyHoldsTheOrderAndTheNextRunResolvesIt) {
    sim::GatewayHttpServer gateway;
    std::string error;
    ASSERT_TRUE(gateway.start("127.0.0.1", 0, error)) << error;
    sim::GatewayFaults garbage;
    garbage.mode = "garbage";  // the gateway captures W3001, its reply cannot be read; W3002 is refused
    gateway.setFaults(garbage);
    setGateway(gateway.url());
    // Two jobs pay W3001 and W3002 in one ready run. The run exits 1 because one order's outcome
    // is unknown and the other is refused.
    Result result = run("pay --ready --jobs 2");
    EXPECT_EQ(result.code, 1) << result.output;
    EXPECT_NE(result.output.find("qelorder pay: W3001: The gateway's reply could not be read. (Order W3001: capture "
                                 "outcome unknown"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("qelorder pay: W3002: DCARDREFUSED"), std::string::npos) << result.output;
    // W3001's payment intent is left open and no capture is recorded, so the next run knows a
    // request may already have gone out.
    EXPECT_EQ(value("SELECT COUNT(*) FROM PAYMENTINTENT WHERE STATE = 'open' AND ORDERID = ?", {"W3001"}), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {"W3001"}), 0);

    // The next run asks the gateway before anything fresh: nothing is sent twice.
    gateway.setFaults({});
    // The count is taken before the second run, so only that run's requests are measured.
    const size_t before = gateway.requestCount();
    result = run("pay --ready --jobs 2");
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("W3001: paid, request id "), std::string::npos) << result.output;
    EXPECT_EQ(gateway.requestCount() - before, 1u);  // the query that found the capture
    EXPECT_EQ(value("SELECT COUNT(*) FROM PAYMENTINTENT WHERE STATE = 'open'", {}), 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {"W3001"}), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM ORDERLINE WHERE ORDERID = ? AND LINESTATUS = 2", {"W3001"}), 2);
}

// Each test runs once on SQLite and once on Postgres, named by dbKindName so a failure shows which
// database it ran on.
INSTANTIATE_TEST_SUITE_P(Db, PaymentEndToEndTest, ::testing::Values(DbKind::Sqlite, DbKind::Postgres),
                         [](const auto& dbParam) { return test::dbKindName(dbParam.param); });

}  // namespace
}  // namespace qel
