/*
 * Tests CCPayment against the parameterised shop fixture, which provides the shop database, the
 * gateway requests the run sends (requests_), scripted replies and the shop log. Each test seeds
 * orders with addOrder and their authorisations with addAuthorization, calls Run or one of the
 * by-name operations, and then checks three things: which requests went out and with which fields,
 * how many rows the log tables hold, and which order and line statuses were written.
 * INSTANTIATE_SHOP_TEST runs every TEST_P once for each shop setup the fixture offers.
 */
#include "payment/cc_payment.h"

#include <gtest/gtest.h>

#include "lib/host/order.h"
#include "payment/card_vault.h"
#include "payment/payment_test_fixture.h"
#include "platform/db/connection.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

using test::failureOf;
using test::TestLine;

class CCPaymentTest : public test::PaymentShopTest {
protected:
    // Applications asked for, in order of the requests.
    std::vector<std::string> applications() const {
        // Each request contributes exactly one entry, so the vector's order is the order in which
        // requests were sent, and the tests compare it as a whole.
        std::vector<std::string> apps;
        for (const auto& request : requests_) apps.push_back(request.field("ics_applications"));
        return apps;
    }
    // Counts the rows of one log table for one order; the table name is concatenated into the SQL,
    // so it must be a fixed table name and not caller data.
    int logRows(const char* table, const std::string& orderId) {
        return countRows(std::string("SELECT * FROM ") + table + " WHERE MERCHANT_REF_NUMBER = ?", {orderId});
    }
    CCPayment payment_;
};

TEST_P(CCPaymentTest, AgeOfTheAuthorisationDecidesTheRequests) {
    // Each case sets the age in hours of the only authorisation. newAuthRows counts the
    // AUTHORIZATIONLOG rows added on top of the seeded one, and billRows counts BILLINGLOG rows.
    struct Case {
        int hoursAgo;
        std::vector<std::string> applications;
        int newAuthRows, billRows;
    } cases[] = {
        {30, {"ics_auth", "ics_auth_reversal", "ics_bill"}, 1, 1},  // hard: re-authorise, release, capture
        {20, {"ics_auth, ics_bill"}, 1, 1},    // soft: one authorise-and-capture request
        {5, {"ics_bill"}, 0, 1},               // fresh: capture only
    };
    int n = 0;
    for (const auto& c : cases) {
        // The orders are named A1, A2 and A3 so the cases share one database without mixing rows;
        // requests_ is cleared for each case, so applications() sees only that case's requests.
        const std::string order = "A" + std::to_string(++n);
        addOrder(order, 4, {{1, 1, "100"}, {2, 1, "50", "10.5", "2.5", "0.5"}});
        addAuthorization(order, "4111111111111111", c.hoursAgo);
        requests_.clear();
        EXPECT_TRUE(payment_.Run(order)) << c.hoursAgo << "\n" << logText();
        EXPECT_EQ(applications(), c.applications) << c.hoursAgo;
        for (const auto& request : requests_) {
            if (request.field("ics_applications") == "ics_auth_reversal") {
                // The authorisation replaced is released, and the capture goes against the new one.
                EXPECT_EQ(request.field("auth_request_id"), "1000000000000000000001");
                EXPECT_NE(requests_.back().field("auth_request_id"), "1000000000000000000001");
                continue;
            }
            // doBill after doAuthorize still sends every line.
            EXPECT_EQ(request.offers.size(), 2u) << c.hoursAgo;
            EXPECT_EQ(request.field("merchant_id"), "shop_eur");
        }
        EXPECT_EQ(lineStatus(order, 1), 2);
        EXPECT_EQ(lineStatus(order, 2), 2);
        // The 1 is the seeded authorisation row; only the 30 and 20 hour cases add a new one.
        EXPECT_EQ(logRows("AUTHORIZATIONLOG", order), 1 + c.newAuthRows) << c.hoursAgo;
        EXPECT_EQ(logRows("BILLINGLOG", order), c.billRows) << c.hoursAgo;
    }
}

TEST_P(CCPaymentTest, TotalsOfCaptureLeaveTheFreightTaxOutOfTheTaxTotal) {
    addOrder("T1", 4, {{1, 1, "100", "21", "5", "1.05"}, {2, 1, "10", "2.1", "5", "1.05"}});
    addAuthorization("T1", "4111111111111111", 30);  // re-authorisation, then capture
    ASSERT_TRUE(payment_.Run("T1"));
    // Reversal requests are dropped, leaving the re-authorisation at index 0 and the capture at
    // index 1.
    std::erase_if(requests_, [](const auto& r) { return r.field("ics_applications") == "ics_auth_reversal"; });
    ASSERT_EQ(requests_.size(), 2u);
    // The re-authorisation's tax total adds the freight tax: 23.1 + 2.1 = 25.2. The capture's does
    // not.
    EXPECT_EQ(requests_[0].field("tax_total"), "25.2");  // 23.1 + freight tax 2.1
    EXPECT_EQ(requests_[1].field("tax_total"), "23.1");
    for (const auto& request : requests_) {
        EXPECT_EQ(request.field("shipping_total"), "10");
        EXPECT_EQ(request.field("freighttax"), "2.1");
        // The first offer carries the whole line: 100 + 21 + 5 + 1.05 = 127.05.
        EXPECT_EQ(request.offers[0].at("amount"), "127.05");
    }
    EXPECT_EQ(requests_[0].field("customer_cc_number"), "4111111111111111");
    EXPECT_EQ(requests_[0].field("total_amount"), "100.00");
    // The capture goes against the new authorisation; the one it replaced is reversed.
    EXPECT_EQ(countRows("SELECT * FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = 'T1' AND AUTH_REQUEST_ID = ? "
                        "AND AUTH_REQUEST_ID <> '1000000000000000000001'",
                        {Variant(requests_[1].field("auth_request_id"))}),
              1);
}

TEST_P(CCPaymentTest, NothingToChargeGivesFalseWithoutRequestOrLogEntry) {
    // Each order fails for a different reason: N1 has no line at LINESTATUS 1, N2 is at
    // ORDERSTATUS 6, N3's only authorisation has rcode 0 (the last argument), and "nope" does not
    // exist.
    addOrder("N1", 4, {{1, 0, "10"}});  // no line at 1
    addAuthorization("N1", "4111111111111111", 5);
    addOrder("N2", 6, {{1, 1, "10"}});  // order not at 4
    addAuthorization("N2", "4111111111111111", 5);
    addOrder("N3", 4, {{1, 1, "10"}});  // only a refused authorisation
    addAuthorization("N3", "4111111111111111", 5, "1000000000000000000003", "EUR", 0);
    shop().clearLog();
    for (const char* order : {"N1", "N2", "N3", "nope"}) EXPECT_FALSE(payment_.Run(order)) << order;
    EXPECT_TRUE(requests_.empty());
    // These cases are expected to return false quietly: the log is cleared first and must still be
    // empty afterwards.
    EXPECT_TRUE(shop().logEntries().empty()) << logText();
}

TEST_P(CCPaymentTest, RefusedReauthorisationSetsOrderSevenAndLeavesTheLines) {
    addOrder("R1", 4, {{1, 1, "10"}});
    // The fake gateway refuses this card number. At 30 hours the run must re-authorise first, so
    // the refusal comes from that re-authorisation.
    addAuthorization("R1", "4000000000000002", 30);
    EXPECT_FALSE(payment_.Run("R1"));
    EXPECT_EQ(orderStatus("R1"), 7) << logText();
    EXPECT_EQ(orderStatus("R1"), 7);
    // The lines stay at 1 and only one request went out, so no capture was tried after the refused
    // authorisation; the refused reply still sets the last request id.
    EXPECT_EQ(lineStatus("R1", 1), 1);
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_FALSE(payment_.getLastRequest().empty());
}

TEST_P(CCPaymentTest, CaptureOfSomeLinesMarksThemAndRenewsTheOpenLines) {
    addOrder("C1", 4, {{1, 1, "10"}, {2, 1, "20"}, {3, 0, "30"}, {5, 1, "50"}});
    addAuthorization("C1", "4111111111111111", 5);
    ASSERT_TRUE(payment_.Run("C1")) << logText();
    for (int line : {1, 2, 5}) EXPECT_EQ(lineStatus("C1", line), 2) << line;
    EXPECT_EQ(lineStatus("C1", 3), 0);
    EXPECT_EQ(applications(), (std::vector<std::string>{"ics_bill", "ics_auth"}));
    ASSERT_EQ(requests_[1].offers.size(), 1u);  // the renewal asks for line 3 only
    EXPECT_EQ(requests_[1].offers[0].at("amount"), "30");
    EXPECT_EQ(logRows("AUTHORIZATIONLOG", "C1"), 2);
}

TEST_P(CCPaymentTest, RefusedCaptureSetsLinesFourAndOrderEight) {
    addOrder("C2", 4, {{1, 1, "10"}, {2, 1, "20"}, {3, 0, "30"}, {5, 1, "9999"}});  // over the card's limit
    addAuthorization("C2", "4111111111111111", 5);
    EXPECT_FALSE(payment_.Run("C2"));
    for (int line : {1, 2, 5}) EXPECT_EQ(lineStatus("C2", line), 4) << line;
    EXPECT_EQ(lineStatus("C2", 3), 0);
    EXPECT_EQ(orderStatus("C2"), 8);
    EXPECT_EQ(applications(), std::vector<std::string>{"ics_bill"});
    const auto entries = shop().logEntries();
    ASSERT_FALSE(entries.empty());
    // The refusal is logged from "ccPayment.doBill" with the gateway's flag and message in the
    // text.
    EXPECT_EQ(entries.back().value("source", ""), "ccPayment.doBill");
    EXPECT_NE(entries.back().value("text", "").find("DCARDREFUSED: The amount is over the card's limit. ID:"),
              std::string::npos);
}

TEST_P(CCPaymentTest, AuthoriseAndCaptureWritesBothRowsAlike) {
    addOrder("S1", 4, {{1, 1, "10"}, {2, 1, "20"}});
    // An authorisation 20 hours old leads to one combined "ics_auth, ics_bill" request, which is
    // logged in both tables.
    addAuthorization("S1", "4111111111111111", 20);
    ASSERT_TRUE(payment_.Run("S1"));
    Recordset auth = shop().db().query(
        "SELECT AUTH_REQUEST_ID, OFFERS, ICS_RCODE FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? AND "
        "ICS_APPLICATIONS = 'ics_auth, ics_bill'",
        {"S1"});
    Recordset bill = shop().db().query(
        "SELECT AUTH_REQUEST_ID, BILL_REQUEST_ID, OFFERS, BILL_RCODE FROM BILLINGLOG WHERE "
        "MERCHANT_REF_NUMBER = ?",
        {"S1"});
    ASSERT_EQ(auth.recordCount(), 1u);
    ASSERT_EQ(bill.recordCount(), 1u);
    // Offers text format: index, then quantity and amount joined by '^', with offers separated by
    // '|'.
    EXPECT_EQ(auth.field("OFFERS").toText(), "0:quantity:1^amount:10|1:quantity:1^amount:20");
    EXPECT_EQ(bill.field("OFFERS").toText(), auth.field("OFFERS").toText());
    EXPECT_EQ(bill.field("AUTH_REQUEST_ID").toText(), auth.field("AUTH_REQUEST_ID").toText());
    EXPECT_EQ(auth.field("AUTH_REQUEST_ID").toText().size(), 22u);
    EXPECT_EQ(auth.field("ICS_RCODE"), Variant(1));
    EXPECT_EQ(bill.field("BILL_RCODE"), Variant(1));
    // No card type is sent on this request, because no type is seeded for the card.
    EXPECT_FALSE(requests_[0].has("customer_cc_type"));
}

TEST_P(CCPaymentTest, MissingMerchantIdFailsBeforeAnyRequest) {
    addOrder("M1", 4, {{1, 1, "10"}});
    // USD has no merchant id in the shop.
    addAuthorization("M1", "4111111111111111", 5, "1000000000000000000001", "USD");
    shop().clearLog();
    EXPECT_FALSE(payment_.Run("M1"));
    EXPECT_TRUE(requests_.empty());
    const auto entries = shop().logEntries();
    // The first entry is the merchant id failure itself, and the last is Run's guard logging the
    // same failure with the "Orderid : M1" context.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_NE(entries.front().value("text", "").find("There is no valid MerchantId for Currency: USD"),
              std::string::npos);
    EXPECT_NE(entries.back().value("text", "").find("Orderid : M1"), std::string::npos);
}

TEST_P(CCPaymentTest, MissingCurrencyOrHostEndsTheRun) {
    addOrder("X1", 4, {{1, 1, "10"}});
    // A null currency on the authorisation.
    addAuthorization("X1", "4111111111111111", 5, "1000000000000000000001", nullptr);
    EXPECT_FALSE(payment_.Run("X1"));
    EXPECT_NE(logText().find("There is no valid currency for order: X1"), std::string::npos);

    addOrder("X2", 4, {{1, 1, "10"}});
    addAuthorization("X2", "4111111111111111", 5);
    // Removing the server host parameter makes X2 fail even though its order and authorisation are
    // valid.
    shop().db().execute("DELETE FROM SALESPARAMETER WHERE NAME = 'CyberSource Serverhost'");
    EXPECT_FALSE(payment_.Run("X2"));
    EXPECT_NE(logText().find("Cybersource server host not filled in Direct Payment parameters"),
              std::string::npos);
    // Neither failure reached the gateway.
    EXPECT_TRUE(requests_.empty());
}

TEST_P(CCPaymentTest, RequestIdZeroOrMissingIsReplacedByTheTime) {
    addOrder("D1", 4, {{1, 1, "10"}});
    // The scripted reply says request_id=0; the logged AUTH_REQUEST_ID must then be the fixture's
    // fixed time kPaymentNow in ISO form.
    scriptedReply_ = "ics_rcode=1\nrequest_id=0\n";
    Recordset rs = test::authorizationRows({{10, 0, 0, 0, 0}});
    IcsClient ics;
    test::useRecorder(ics);
    Connection conn;
    conn.open(shop().connectionString());
    EXPECT_TRUE(payment_.doAuthorize(rs, ics, conn));
    EXPECT_EQ(
        countRows("SELECT * FROM AUTHORIZATIONLOG WHERE AUTH_REQUEST_ID = ?", {test::kPaymentNow.iso()}), 1);

    shop().db().execute(
        "INSERT INTO BILLINGLOG (BILL_REQUEST_ID, MERCHANT_REF_NUMBER, CURRENCY, AUTH_REQUEST_ID, BILL_BILL_AMOUNT, "
        "ICS_RCODE) VALUES ('B1', 'D1', 'EUR', 'A1', '30.00', 1)");
    // Every authorisation row is renamed A1 so that the hand-made capture B1, which points at A1,
    // finds its authorisation.
    shop().db().execute("UPDATE AUTHORIZATIONLOG SET AUTH_REQUEST_ID = 'A1'");
    // This reply has no request_id at all, so REFUNDLOG's REQUEST_ID also falls back to the time.
    scriptedReply_ = "ics_rcode=1\nics_rmsg=ok\n";
    EXPECT_TRUE(payment_.manualRefund("B1", 12.5));
    EXPECT_EQ(countRows("SELECT * FROM REFUNDLOG WHERE REQUEST_ID = ?", {test::kPaymentNow.iso()}), 1);
}

TEST_P(CCPaymentTest, RefundSendsTheAmountOnlyAndLogsTheReply) {
    addOrder("F1", 4, {{1, 1, "10"}, {2, 1, "2.5"}});
    addAuthorization("F1", "4111111111111111", 5);
    ASSERT_TRUE(payment_.Run("F1"));
    const std::string billId =
        shop()
            .db()
            .query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'F1'")
            .field("BILL_REQUEST_ID")
            .toText();
    requests_.clear();
    EXPECT_TRUE(payment_.manualRefund(billId, 12.5));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].field("ics_applications"), "ics_credit");
    EXPECT_EQ(requests_[0].field("bill_request_id"), billId);
    // A refund offer carries only the amount, with no quantity or line fields.
    EXPECT_EQ(requests_[0].offers, (std::vector<std::map<std::string, std::string>>{{{"amount", "12.5"}}}));
    Recordset refund = shop().db().query("SELECT * FROM REFUNDLOG");
    ASSERT_EQ(refund.recordCount(), 1u);
    EXPECT_EQ(refund.field("BILL_REQUEST_ID").toText(), billId);
    EXPECT_EQ(refund.field("OFFERS").toText(), "0:amount:12.5");
    EXPECT_EQ(refund.field("REQUEST_ID").toText(), payment_.getLastRequest());

    // Zero, negative, NaN and infinite amounts each raise; the request count still being 1
    // afterwards shows that none of them was sent.
    for (double bad : {0.0, -3.0, std::nan(""), HUGE_VAL}) {
        EXPECT_NE(failureOf([&] { payment_.manualRefund(billId, bad); }).Number, 0) << bad;
    }
    EXPECT_EQ(requests_.size(), 1u);
    // An unknown BILL_REQUEST_ID raises as well and logs "There were no valid lineitems".
    EXPECT_NE(failureOf([&] { payment_.manualRefund("unknown", 1); }).Number, 0);
    EXPECT_NE(logText().find("There were no valid lineitems"), std::string::npos);
}

TEST_P(CCPaymentTest, InitAuthorizeFromTheOrderForm) {
    OrderForm form;
    form.header = Recordset({"QUOTATIONID", "BASKETID",  "CURRENCYCODE", "CCFIRSTNAME",     "CCLASTNAME",
                             "CCEMAIL",     "CCPHONE",   "CCSTREET",     "CCCITY",          "CCSTATE",
                             "CCZIP",       "CCCOUNTRY", "CCNUMBER",     "CCEXPIRYMONTH",   "CCEXPIRYYEAR",
                             "CCTYPE",      "TAXTOTAL",  "FREIGHTTOTAL", "FREIGHTTAXTOTAL", "DISCOUNTTOTAL",
                             "TOTAL"});
    form.header.addRow({"Q-1",
                        "B-1",
                        "EUR",
                        "Jan",
                        "O'Brien",
                        "jan@example.com",
                        "+31",
                        "Gracht 1",
                        "Amsterdam",
                        Variant::null(),
                        "1015",
                        "NL",
                        "4111111111111111",
                        "12",
                        "2030",
                        "Visa",
                        21,
                        5,
                        1.05,
                        0,
                        127.05});
    form.header.moveFirst();
    // With origin 1, merchant_ref_number is taken from QUOTATIONID (Q-1); with origin 0, as
    // further down, it is taken from BASKETID (B-1).
    form.values.set("origin", 1);
    EXPECT_TRUE(payment_.doInitAuthorize(form));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].field("merchant_ref_number"), "Q-1");
    // CCSTATE is null, so no bill_state field is sent.
    EXPECT_FALSE(requests_[0].has("bill_state"));
    // The single offer is the form's TOTAL of 127.05.
    EXPECT_EQ(requests_[0].offers[0].at("amount"), "127.05");
    EXPECT_EQ(form.values.item("ics_rcode").toText(), "1");
    EXPECT_EQ(form.values.item("auth_auth_code").toText(), "123456");
    EXPECT_EQ(form.values.item("request_id").toText(), payment_.getLastRequest());

    // The raw column holds no card number; reading it back opens it.
    Recordset row = shop().db().query("SELECT CUSTOMER_CC_NUMBER, CUSTOMER_LASTNAME FROM AUTHORIZATIONLOG");
    const std::string stored = row.field("CUSTOMER_CC_NUMBER").toText();
    EXPECT_EQ(stored.find("4111111111111111"), std::string::npos);
    // Neither the full number nor its first six digits appear in the stored text; only
    // openCardNumber recovers it, and the mask shows the last four digits.
    EXPECT_EQ(stored.find("411111"), std::string::npos);
    EXPECT_EQ(openCardNumber(stored), "4111111111111111");
    EXPECT_EQ(maskCardNumber(stored), "****1111");
    // The apostrophe in the last name survives the insert unchanged.
    EXPECT_EQ(row.field("CUSTOMER_LASTNAME").toText(), "O'Brien");
    EXPECT_EQ(logText().find("4111111111111111"), std::string::npos);

    form.values.set("origin", 0);
    form.header.setField("CCNUMBER", "4000000000000002");
    // With the refused card and origin 0, the call returns false and logs the gateway flag,
    // message and request id.
    EXPECT_FALSE(payment_.doInitAuthorize(form));
    EXPECT_EQ(requests_.back().field("merchant_ref_number"), "B-1");
    EXPECT_NE(logText().find("Flag: DCARDREFUSED Msg: The card was declined. Request ID:"),
              std::string::npos);
}

TEST_P(CCPaymentTest, StatusWritersChangeOnlyTheNamedLines) {
    addOrder("U1", 4, {{1, 1, "1"}, {2, 1, "2"}, {3, 1, "3"}});
    addOrder("U2", 4, {{1, 1, "1"}});
    EXPECT_TRUE(payment_.UpdateOrderLinesStatus("U1", "1,3", 2, true));
    EXPECT_EQ(lineStatus("U1", 1), 2);
    EXPECT_EQ(lineStatus("U1", 2), 1);
    EXPECT_EQ(lineStatus("U1", 3), 2);
    EXPECT_EQ(lineStatus("U2", 1), 1);
    EXPECT_TRUE(payment_.UpdateOrderHeaderStatus("U2", 8, false));
    EXPECT_EQ(orderStatus("U2"), 8);
    // A semicolon-separated list fails. Because raiseOnError is false, the writer returns false
    // and logs the failure instead of raising.
    EXPECT_FALSE(payment_.UpdateOrderLinesStatus("U1", "1;3", 2, false));
    EXPECT_NE(logText().find("Failed to update orderline status for orderid=U1"), std::string::npos);
}

TEST(PrepareOfferForLog, TakesTheOfferItemsInOrder) {
    CCPayment payment;
    // Only items whose name starts with "offer", in any case, are kept. "offerN:rest" becomes
    // "N:rest", the kept items are joined by '|' in input order, and other items are dropped.
    EXPECT_EQ(payment.PrepareOfferForLog({"merchant_id=x", "offer0:x", "currency=EUR", "OFFER1:y"}),
              "0:x|1:y");
    EXPECT_EQ(payment.PrepareOfferForLog({"Offer12:a^b"}), "12:a^b");
    // A list with no offer item raises.
    EXPECT_NE(failureOf([&] { payment.PrepareOfferForLog({"merchant_id=x"}); }).Number, 0);
}

INSTANTIATE_SHOP_TEST(CCPaymentTest);

}  // namespace
}  // namespace qel
