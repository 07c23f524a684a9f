// Payment intents: written before the request, closed with the outcome, resolved by the next
// run when the outcome stayed unknown; the gateway simulator's key, query and ledger; the
// journal that never overwrites and holds only the order of an unreadable entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "payment/authorization_reversal.h"
#include "payment/cc_payment.h"
#include "payment/payment_intent.h"
#include "payment/payment_journal.h"
#include "payment/refund.h"
#include "lib/host/order.h"
#include "payment/payment_test_fixture.h"
#include "sim/gateway/gateway_simulator.h"
#include "tests/support/failure_of.h"
#include "tests/support/scratch_folder.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// What the gateway in front of the simulator does to a request that moves money.
enum class Gateway {
    Answers,          // as the simulator answers
    AcceptsGarbles,   // the simulator acts, the reply that comes back cannot be read
    LosesRequest,     // the request never reaches the simulator; the reply cannot be read
    CannotBeQueried,  // money requests as the simulator answers them, queries are not known
};

// Each test talks to an in-process gateway registered under the host name "faulty". Every request
// is parsed and kept in sent_, and gateway_ decides whether the simulator behind it acts and
// whether its reply reaches the shop. gtest makes a fresh fixture per test, so the counters carry
// over only between the cases of one test, where the tests reset them as needed.
class PaymentIntentTest : public test::PaymentShopTest {
protected:
    void SetUp() override {
        PaymentShopTest::SetUp();
        if (shopMissing()) return;
        // Pointing the gateway host parameter at "faulty" routes every gateway call of the shop
        // through the handler registered below.
        setParameter("CyberSource Serverhost", "faulty");
        registerInProcessGateway("faulty", [this](const std::string& body) {
            const test::SentRequest request = parse(body);
            sent_.push_back(request);
            const std::string applications = request.field("ics_applications");
            // Queries by key never move money, so they go to the simulator untouched. Under
            // CannotBeQueried the reply carries rflag DINVALIDDATA instead, so the shop cannot
            // learn an outcome.
            if (applications == "ics_query") {
                if (gateway_ == Gateway::CannotBeQueried)
                    return std::string("ics_rcode=0\nics_rflag=DINVALIDDATA\nrequest_id=5\n");
                return simulator_.answer(body);
            }
            // Reversals ignore gateway_, so they still work while money requests are garbled. They
            // are counted apart and left out of moneyRequests.
            if (applications == "ics_auth_reversal") {
                ++reversalsSent_;
                return simulator_.answer(body);
            }
            // The hook runs before the simulator sees the request, which lets a test inspect the
            // database while the request is still on its way.
            if (onMoneyRequest_) onMoneyRequest_(request);
            // LosesRequest answers before the simulator acts, so nothing is charged and a later
            // query by the key finds nothing.
            if (gateway_ == Gateway::LosesRequest) return std::string("<html>502</html>\n");
            sim::GatewaySimulator::Outcome outcome;
            const std::string reply = simulator_.answer(body, &outcome);
            // Only a first acceptance of a money-moving request counts; a replay of the same
            // idempotency key or a refusal leaves charged_ as it is. So charged_ == 1 after a
            // retry proves one charge. Accepted authorisations count here too.
            if (outcome.movesMoney && outcome.accepted && !outcome.replayed) ++charged_;
            // AcceptsGarbles returns the unreadable page after the simulator has acted, so money
            // moved but the shop cannot know it.
            if (gateway_ == Gateway::AcceptsGarbles) return std::string("<html>502</html>\n");
            return reply;
        });
    }
    void TearDown() override {
        // The handler captures this fixture, so it is unregistered before the base teardown.
        registerInProcessGateway("faulty", {});
        PaymentShopTest::TearDown();
    }

    // Reads the intent rows of one order straight from the table, oldest first, with the columns
    // the tests check.
    Recordset intents(const std::string& orderId) {
        return shop().db().query(
            "SELECT INTENTKEY, KIND, LINES, AMOUNT, STATE, REQUEST, REQUESTID FROM PAYMENTINTENT WHERE ORDERID = ? "
            "ORDER BY CREATEDUTC",
            {orderId});
    }
    // Counts the requests that move or hold money, which is everything sent except queries and
    // reversals. Comparing it before and after a call proves that the call sent nothing fresh.
    int moneyRequests() const {
        int n = 0;
        for (const auto& request : sent_)
            n += request.field("ics_applications") != "ics_query" &&
                 request.field("ics_applications") != "ics_auth_reversal";
        return n;
    }

    Gateway gateway_ = Gateway::Answers;
    std::function<void(const test::SentRequest&)> onMoneyRequest_;
    std::vector<test::SentRequest> sent_;
    int charged_ = 0;  // captures the simulator accepted as new
    int reversalsSent_ = 0;
    CCPayment payment_;
};

// The first case's authorisation is 5 hours old and the second's 20 hours old; the expectations
// show the first captured under a capture intent and the second under an authorise-and-capture
// intent. The expected AMOUNT 30.5 is the two lines' 10 + 20.5.
TEST_P(PaymentIntentTest, IntentIsCommittedBeforeTheRequestAndClosedWithItsOutcome) {
    struct Case {
        const char* order;
        int hoursAgo;
        const char* kind;
    } cases[] = {{"I1", 5, kIntentCapture}, {"I2", 20, kIntentAuthoriseAndCapture}};
    for (const auto& c : cases) {
        addOrder(c.order, 4, {{1, 1, "10"}, {2, 1, "20.5"}});
        addAuthorization(c.order, "4111111111111111", c.hoursAgo);
        std::string seenKey;
        // The hook runs inside the gateway call, so each check sees only what was committed before
        // the request left. A failing ASSERT here leaves only the lambda.
        onMoneyRequest_ = [&](const test::SentRequest& request) {
            // Another connection sees the intent, committed, while the request is on its way.
            seenKey = request.field(kIdempotencyKeyField);
            Recordset open = intents(c.order);
            ASSERT_EQ(open.recordCount(), 1u);
            EXPECT_EQ(open.field("INTENTKEY").toText(), seenKey);
            EXPECT_EQ(open.field("STATE").toText(), kIntentOpen);
            EXPECT_EQ(open.field("KIND").toText(), c.kind);
            EXPECT_EQ(open.field("LINES").toText(), "1,2");
            EXPECT_EQ(open.field("AMOUNT").toText(), "30.5");
            // The stored request keeps the card sealed.
            EXPECT_EQ(open.field("REQUEST").toText().find("4111111111111111"), std::string::npos);
        };
        EXPECT_TRUE(payment_.Run(c.order)) << c.kind << "\n" << logText();
        // rfind at position 0 is a prefix test: the key must start with the order id and a dash,
        // e.g. "I1-".
        EXPECT_EQ(seenKey.rfind(std::string(c.order) + "-", 0), 0u) << c.kind;
        Recordset closed = intents(c.order);
        ASSERT_EQ(closed.recordCount(), 1u);
        EXPECT_EQ(closed.field("STATE").toText(), kIntentAccepted);
        // The outcome is recorded with the close: the intent's REQUESTID equals the request id of
        // the BILLINGLOG row the run wrote.
        EXPECT_EQ(closed.field("REQUESTID").toText(),
                  shop().db()
                      .query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {c.order})
                      .field("BILL_REQUEST_ID")
                      .toText());
        EXPECT_EQ(lineStatus(c.order, 2), 2);
    }
}

// In U1 the simulator charges during the first run and the reply is lost, so the next run's query
// finds the original reply. In U2 the request never arrives, so the query finds nothing and the
// stored request is sent again. Either way the simulator accepts exactly one new charge.
TEST_P(PaymentIntentTest, UnknownOutcomeIsResolvedByTheNextRunAndChargedOnce) {
    struct Case {
        const char* order;
        Gateway first;
        const char* learnt;  // what the log says the next run did
    } cases[] = {{"U1", Gateway::AcceptsGarbles, "was learnt afterwards"},
                 {"U2", Gateway::LosesRequest, "sent again with the same key"}};
    for (const auto& c : cases) {
        addOrder(c.order, 4, {{1, 1, "10"}, {2, 1, "20"}});
        addAuthorization(c.order, "4111111111111111", 5);
        gateway_ = c.first;
        charged_ = 0;
        sent_.clear();
        EXPECT_FALSE(payment_.Run(c.order));
        EXPECT_NE(logText().find("Order " + std::string(c.order) + ": capture outcome unknown"), std::string::npos)
            << logText();
        EXPECT_EQ(lineStatus(c.order, 1), 1);
        EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {c.order}), 0);
        ASSERT_EQ(openIntents(shop().connectionString(), c.order).size(), 1u);
        const std::string key = openIntents(shop().connectionString(), c.order).front().key;

        gateway_ = Gateway::Answers;
        EXPECT_TRUE(payment_.Run(c.order)) << logText();
        EXPECT_NE(logText().find(c.learnt), std::string::npos) << logText();
        EXPECT_EQ(charged_, 1) << c.order;
        // sent_ is cleared only before the first run, so this covers every request of both runs,
        // queries included. All of them carry the first intent's key.
        for (const auto& request : sent_) EXPECT_EQ(request.field(kIdempotencyKeyField), key);
        EXPECT_EQ(lineStatus(c.order, 1), 2);
        EXPECT_EQ(lineStatus(c.order, 2), 2);
        EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ?", {c.order}), 1);
        EXPECT_TRUE(openIntents(shop().connectionString(), c.order).empty());
        // A third run finds the lines charged and no open intent, so it returns false and nothing
        // new is charged.
        EXPECT_FALSE(payment_.Run(c.order));  // nothing left to charge
        EXPECT_EQ(charged_, 1);
    }
}

// The capture's reply is lost and then the gateway cannot answer queries, so the intent stays
// open. No money request is sent, and a refund on the order is turned away with a pointer to
// payments reconcile. Once queries work, resolveOrder learns the first run's capture instead of
// charging again, so charged_ stays 1.
TEST_P(PaymentIntentTest, OrderIsHeldWhileTheGatewayCannotTellAndReconcileResolvesIt) {
    addOrder("H1", 4, {{1, 1, "10"}});
    addAuthorization("H1", "4111111111111111", 5);
    gateway_ = Gateway::AcceptsGarbles;
    EXPECT_FALSE(payment_.Run("H1"));
    gateway_ = Gateway::CannotBeQueried;
    const int before = moneyRequests();
    EXPECT_FALSE(payment_.Run("H1"));
    EXPECT_EQ(moneyRequests(), before);  // nothing fresh is sent for the held order
    EXPECT_NE(logText().find("Order H1: capture outcome unknown: the gateway could not tell"), std::string::npos)
        << logText();
    // A refund next to the unknown capture waits for it.
    shop().db().execute(
        "INSERT INTO BILLINGLOG (BILL_REQUEST_ID, MERCHANT_REF_NUMBER, CURRENCY, AUTH_REQUEST_ID) VALUES "
        "('B9', 'H1', 'EUR', '1000000000000000000001')");
    EXPECT_NE(test::failureOf([&] { payment_.manualRefund("B9", 1); }).Description.find("payments reconcile"),
              std::string::npos);
    // The planted row served only the refund check; removing it leaves BILLINGLOG to what
    // resolveOrder writes.
    shop().db().execute("DELETE FROM BILLINGLOG");

    gateway_ = Gateway::Answers;
    int captured = 0;
    // captured is set to 1, the one capture learnt by the key.
    EXPECT_TRUE(payment_.resolveOrder("H1", captured));
    EXPECT_EQ(captured, 1);
    EXPECT_EQ(charged_, 1);
    EXPECT_EQ(lineStatus("H1", 1), 2);
    EXPECT_TRUE(openIntents(shop().connectionString()).empty());
}

// The request is lost, so the gateway never charged, and settleByHand records what the operator
// reads in the gateway's records. With a request id (S1) the charge is logged as accepted under
// that id. With "" (S2) the intent becomes not-charged. Settling the same key twice fails with a
// message containing "already".
TEST_P(PaymentIntentTest, HeldPaymentIsSettledByHandFromTheGatewaysRecords) {
    struct Case {
        const char* order;
        const char* charged;  // "" : the gateway's records show no charge
    } cases[] = {{"S1", "1797000000000000000777"}, {"S2", ""}};
    for (const auto& c : cases) {
        addOrder(c.order, 4, {{1, 1, "10"}});
        addAuthorization(c.order, "4111111111111111", 5);
        gateway_ = Gateway::LosesRequest;
        EXPECT_FALSE(payment_.Run(c.order));
        const std::string key = openIntents(shop().connectionString(), c.order).front().key;
        EXPECT_TRUE(payment_.settleByHand(key, c.charged)) << logText();
        EXPECT_NE(test::failureOf([&] { payment_.settleByHand(key, c.charged); }).Description.find("already"),
                  std::string::npos);
        gateway_ = Gateway::Answers;
        charged_ = 0;
        // *c.charged is true for a non-empty request id.
        if (*c.charged) {
            EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE BILL_REQUEST_ID = ? AND BILL_RCODE = 1", {c.charged}),
                      1);
            EXPECT_EQ(lineStatus(c.order, 1), 2);
            // The hand-recorded capture counts as a charge: the run finds nothing to charge and
            // the simulator sees no new charge.
            EXPECT_FALSE(payment_.Run(c.order));
            EXPECT_EQ(charged_, 0);
        } else {
            EXPECT_EQ(intents(c.order).field("STATE").toText(), kIntentNotCharged);
            EXPECT_TRUE(payment_.Run(c.order)) << logText();  // charged afresh, under a new key
            EXPECT_EQ(charged_, 1);
            EXPECT_EQ(lineStatus(c.order, 1), 2);
        }
    }
}

TEST_P(PaymentIntentTest, RefusedCaptureClosesItsIntentWithTheLinesAndTheOrder) {
    addOrder("R1", 4, {{1, 1, "10000"}});  // over the simulated card's limit
    addAuthorization("R1", "4111111111111111", 5);
    EXPECT_FALSE(payment_.Run("R1"));
    EXPECT_EQ(lineStatus("R1", 1), 4);
    EXPECT_EQ(orderStatus("R1"), 8);
    EXPECT_EQ(intents("R1").field("STATE").toText(), kIntentRefused);
    EXPECT_EQ(countRows("SELECT * FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'R1'"), 1);
}

// Writing the same entry twice yields two files, the second with a suffix, and both are found for
// K1. They are removed so they play no part in the run and reconciliation below.
TEST_P(PaymentIntentTest, JournalNeverOverwritesAndAnUnreadableEntryHoldsOnlyItsOrder) {
    JournalEntry entry;
    entry.orderId = "K1";
    entry.intentKey = newIntentKey("K1");
    entry.requestId = "42";
    const std::string first = writeJournalEntry(entry);
    const std::string second = writeJournalEntry(entry);
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(journalEntryFilesFor("K1").size(), 2u);
    fs::remove(first);
    fs::remove(second);

    addOrder("K2", 4, {{1, 1, "10"}});
    addAuthorization("K2", "4111111111111111", 5);
    addOrder("K3", 4, {{1, 1, "10"}});
    addAuthorization("K3", "4111111111111111", 5);
    // The broken entry is named like an intent key of K2, but its JSON stops mid-array. Only its
    // file name ties it to K2.
    const std::string broken = paymentJournalFolder() + "/" + newIntentKey("K2") + ".json";
    std::ofstream(broken) << "{\"order\": \"K2\", \"rows\": [";
    EXPECT_EQ(journalEntryFilesFor("K2"), std::vector<std::string>{broken});
    EXPECT_TRUE(journalEntryFilesFor("K3").empty());
    // K2's run stops while its journal entry is unreadable and names the file in the log; K3,
    // which has no entry, is charged normally.
    EXPECT_FALSE(payment_.Run("K2"));
    EXPECT_NE(logText().find(broken), std::string::npos);
    EXPECT_TRUE(payment_.Run("K3")) << logText();
    Connection conn;
    conn.open(shop().connectionString());
    // Reconciliation leaves the broken file in place and reports it once, as "<path>: ...",
    // counted in failed.
    const ReconcileResult result = reconcileJournal(conn);
    EXPECT_EQ(result.failed, 1);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].rfind(broken + ": ", 0), 0u);
}

// A (re-)authorisation whose reply was lost after the gateway accepted it is a hold on the card:
// the next call for the order learns it by its key and uses it instead of holding the card twice.
TEST_P(PaymentIntentTest, AuthorisationWhoseReplyWasLostIsLearntNotAskedForAgain) {
    struct Case {
        const char* order;
        const char* kind;
        std::function<bool()> call;
    };
    addOrder("A1", 4, {{1, 1, "10"}});
    addAuthorization("A1", "4111111111111111", 30, "1000000000000000000011");
    addOrder("A2", 4, {{1, 1, "10"}});
    addAuthorization("A2", "4111111111111111", 30, "1000000000000000000012");
    OrderForm form;
    // The form header is rebuilt with one row on each call, so both tries start from the same
    // form. The values the learnt reply fills in are checked after the loop.
    auto checkout = [&] {
        form.header = Recordset({"QUOTATIONID", "BASKETID", "CURRENCYCODE", "CCFIRSTNAME", "CCLASTNAME", "CCEMAIL",
                                 "CCPHONE", "CCSTREET", "CCCITY", "CCSTATE", "CCZIP", "CCCOUNTRY", "CCNUMBER",
                                 "CCEXPIRYMONTH", "CCEXPIRYYEAR", "CCTYPE", "TAXTOTAL", "FREIGHTTOTAL",
                                 "FREIGHTTAXTOTAL", "DISCOUNTTOTAL", "TOTAL"});
        form.header.addRow({"", "BK1", "EUR", "Jan", "Smit", "jan@example.com", "+31", "Gracht 1", "Amsterdam",
                            Variant::null(), "1015", "NL", "4111111111111111", "12", "2030", "Visa", "7", "2",
                            "0.42", "0", "42.50"});
        form.header.moveFirst();
        return payment_.doInitAuthorize(form);
    };
    const Case cases[] = {
        {"A1", kIntentReauthorise, [&] { return payment_.manualAuthorize("1000000000000000000011"); }},
        {"A2", kIntentReauthorise,
         [&] {
             Connection conn;
             conn.open(shop().connectionString());
             return payment_.reauthorizeOrder("A2", conn);
         }},
        {"BK1", kIntentAuthorise, checkout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        gateway_ = Gateway::AcceptsGarbles;
        charged_ = 0;
        reversalsSent_ = 0;
        // The reply is lost: the call fails and its intent stays open.
        EXPECT_NE(test::failureOf([&] { c.call(); }).Number, 0);
        ASSERT_EQ(openIntents(shop().connectionString(), c.order).size(), 1u);
        EXPECT_EQ(openIntents(shop().connectionString(), c.order).front().kind, c.kind);

        gateway_ = Gateway::Answers;
        const int before = moneyRequests();
        EXPECT_TRUE(c.call()) << logText();
        // The second try sends only a query, plus a reversal for a re-authorisation, and
        // moneyRequests counts neither.
        EXPECT_EQ(moneyRequests(), before);  // asked by key, nothing new sent
        EXPECT_EQ(charged_, 1);
        EXPECT_TRUE(openIntents(shop().connectionString(), c.order).empty());
        // getLastRequest gives the learnt request id, which must be logged as an accepted
        // authorisation.
        const std::string learnt = payment_.getLastRequest();
        EXPECT_EQ(countRows("SELECT * FROM AUTHORIZATIONLOG WHERE AUTH_REQUEST_ID = ? AND AUTH_RCODE = 1", {learnt}), 1);
        // The re-authorisation learnt replaced the order's authorisation: that hold is released.
        EXPECT_EQ(reversalsSent_, std::string(c.kind) == kIntentReauthorise ? 1 : 0);
        EXPECT_TRUE(supersededHolds(shop().connectionString(), c.order).empty());
    }
    // form holds the BK1 case's values: the learnt reply's request id and the amount 42.50 reach
    // it as a fresh reply would.
    EXPECT_EQ(textOrEmpty(form.values.item("request_id")), payment_.getLastRequest());
    EXPECT_EQ(textOrEmpty(form.values.item("auth_auth_amount")), "42.50");
}

// A re-authorisation replaces the order's authorisation: the old hold is reversed with a keyed
// request written ahead; where the gateway refuses, the hold is listed until a later run
// releases it.
TEST_P(PaymentIntentTest, ReplacedAuthorisationIsReversedOrListedUntilReleased) {
    // V1's replaced hold is reversed at once under a reversal intent whose LINES hold the old
    // authorisation's id. For V2 the simulator refuses reversals. Each retryReversals call writes
    // a new reversal intent for a listed hold and returns how many holds it released: 0 while
    // refused, then 1, then 0 with nothing listed, for 3 reversal intents in all.
    addOrder("V1", 4, {{1, 1, "10"}});
    addAuthorization("V1", "4111111111111111", 30, "1000000000000000000031");
    addOrder("V2", 4, {{1, 1, "10"}});
    addAuthorization("V2", "4111111111111111", 30, "1000000000000000000032");
    const std::string cs = shop().connectionString();
    auto reversals = [&](const std::string& order) {
        return countRows("SELECT * FROM PAYMENTINTENT WHERE ORDERID = ? AND KIND = 'reversal'", {order});
    };

    ASSERT_TRUE(payment_.manualAuthorize("1000000000000000000031")) << logText();
    ASSERT_EQ(reversalsSent_, 1);
    // The reversal is the last request sent, after the re-authorisation.
    const test::SentRequest& sentReversal = sent_.back();
    EXPECT_EQ(sentReversal.field("auth_request_id"), "1000000000000000000031");
    EXPECT_TRUE(sentReversal.has("idempotency_key"));
    EXPECT_EQ(countRows("SELECT * FROM PAYMENTINTENT WHERE ORDERID = 'V1' AND KIND = 'reversal' AND STATE = "
                        "'accepted' AND LINES = '1000000000000000000031'"),
              1);
    EXPECT_TRUE(supersededHolds(cs).empty());
    EXPECT_TRUE(openIntents(cs).empty());

    // A gateway that does not allow reversals: the re-authorisation stands, the old hold is listed.
    simulator_.setAllowsReversals(false);
    ASSERT_TRUE(payment_.manualAuthorize("1000000000000000000032")) << logText();
    std::vector<SupersededHold> held = supersededHolds(cs);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].orderId, "V2");
    EXPECT_EQ(held[0].authRequestId, "1000000000000000000032");
    EXPECT_EQ(held[0].amount, "100.00");
    EXPECT_EQ(held[0].state, kIntentRefused);
    EXPECT_NE(held[0].note.find("DNOTALLOWED"), std::string::npos) << held[0].note;
    EXPECT_NE(logText().find("refused to reverse the authorisation ID:1000000000000000000032"), std::string::npos);
    EXPECT_EQ(payment_.retryReversals(), 0);  // still refused, still listed, under a fresh key
    EXPECT_EQ(reversals("V2"), 2);
    EXPECT_EQ(supersededHolds(cs).size(), 1u);

    // A later run, once the gateway allows it, releases the hold.
    simulator_.setAllowsReversals(true);
    EXPECT_EQ(payment_.retryReversals(), 1);
    EXPECT_TRUE(supersededHolds(cs).empty());
    EXPECT_EQ(payment_.retryReversals(), 0);
    EXPECT_EQ(reversals("V2"), 3);
}

// The shop bounds refunds by the capture whatever the gateway accepts: a refund above what is
// left is refused with the amounts and nothing is sent.
TEST_P(PaymentIntentTest, RefundsNeverAddUpToMoreThanTheCapture) {
    // F1's capture of 100.00 is planted as a BILLINGLOG row. After a refund of 60, 40.01 is
    // refused because 100.00 - 60.00 leaves 40.00, and nothing is sent. After 40 more, even 0.01
    // is refused.
    addOrder("F1", 5, {{1, 2, "100"}});
    addAuthorization("F1", "4111111111111111", 5, "1000000000000000000021");
    shop().db().execute(
        "INSERT INTO BILLINGLOG (BILL_REQUEST_ID, MERCHANT_REF_NUMBER, CURRENCY, AUTH_REQUEST_ID, BILL_BILL_AMOUNT, "
        "ICS_RCODE, BILL_RCODE) VALUES ('2000000000000000000021', 'F1', 'EUR', '1000000000000000000021', '100.00', 1, "
        "1)");
    EXPECT_TRUE(payment_.manualRefund("2000000000000000000021", 60)) << logText();
    const int sent = moneyRequests();
    const ErrorState refused = test::failureOf([&] { payment_.manualRefund("2000000000000000000021", 40.01); });
    EXPECT_EQ(refused.Number, kRefundBeyondCapture);
    EXPECT_NE(refused.Description.find("The refund of 40.01 is above what is left of capture 2000000000000000000021: "
                                       "100.00 captured, 60.00 refunded, 40.00 left"),
              std::string::npos)
        << refused.Description;
    EXPECT_EQ(moneyRequests(), sent);
    EXPECT_TRUE(payment_.manualRefund("2000000000000000000021", 40)) << logText();
    EXPECT_EQ(test::failureOf([&] { payment_.manualRefund("2000000000000000000021", 0.01); }).Number,
              kRefundBeyondCapture);
    // A refund whose outcome was lost counts once learnt: the next refund is bounded by it too.
    shop().db().execute("DELETE FROM REFUNDLOG");
    gateway_ = Gateway::AcceptsGarbles;
    test::failureOf([&] { payment_.manualRefund("2000000000000000000021", 70); });
    gateway_ = Gateway::Answers;
    // The refund of 70 whose reply was lost counts once the next call learns it, leaving 30: 30.01
    // is refused and 30 goes through.
    EXPECT_EQ(test::failureOf([&] { payment_.manualRefund("2000000000000000000021", 30.01); }).Number,
              kRefundBeyondCapture);
    EXPECT_TRUE(payment_.manualRefund("2000000000000000000021", 30)) << logText();
}

INSTANTIATE_SHOP_TEST(PaymentIntentTest);

// A simulator with a ledger file answers a repeated key with its first reply and records the
// charge once. A query by the key returns query_rcode=1 and SOK followed by that reply, and an
// unknown key gets DNOTFOUND. A new simulator on the same ledger still replays the reply.
TEST(GatewaySimulatorKeys, SameKeyGetsTheFirstReplyAndTheLedgerOutlivesARestart) {
    const test::TempDir scratch;
    const std::string ledger = scratch.path() + "/ledger";
    const std::string body =
        "merchant_id=m&ics_applications=ics_bill&merchant_ref_number=W1&auth_request_id=1&currency=EUR&"
        "idempotency_key=W1-abc&offer0=quantity%3A1%5Eamount%3A12.5";
    std::string firstReply;
    {
        sim::GatewaySimulator simulator(true);
        std::string error;
        ASSERT_TRUE(simulator.setLedgerFile(ledger, error)) << error;
        sim::GatewaySimulator::Outcome outcome;
        firstReply = simulator.answer(body, &outcome);
        EXPECT_TRUE(outcome.accepted && outcome.movesMoney && !outcome.replayed);
        // Same body and same key: the first reply comes back and outcome.replayed is set.
        EXPECT_EQ(simulator.answer(body, &outcome), firstReply);
        EXPECT_TRUE(outcome.replayed);
        const std::string found =
            simulator.answer("merchant_id=m&ics_applications=ics_query&idempotency_key=W1-abc");
        EXPECT_EQ(found, "query_rcode=1\nquery_rflag=SOK\n" + firstReply);
        EXPECT_NE(simulator.answer("merchant_id=m&ics_applications=ics_query&idempotency_key=other")
                      .find("query_rflag=DNOTFOUND"),
                  std::string::npos);
    }
    sim::GatewaySimulator restarted(true);
    std::string error;
    ASSERT_TRUE(restarted.setLedgerFile(ledger, error)) << error;
    EXPECT_EQ(restarted.answer(body), firstReply);
    std::ifstream in(ledger);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 1);  // one capture, however often it was asked for
    fs::remove(ledger);
}

}  // namespace
}  // namespace qel
