/*
 * GoogleTest cases for IcsClient. They cover field bookkeeping and body encoding, reply parsing,
 * and refusal of plain http. They run full authorise, capture and refund exchanges against the
 * simulator gateway served on loopback, and check failures with a scripted HTTP test server. The
 * last case checks the shape of the simulator's request ids. The IcsOverHttp fixture starts the
 * simulator for each test and builds clients aimed at its /ics path.
 */
#include "payment/ics_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/gateway/gateway_http_server.h"
#include "tests/support/failure_of.h"
#include "tests/support/http_server.h"

namespace qel {
namespace {

using test::failureOf;

TEST(IcsClient, FieldsMatchWithoutCaseAndItemsListOffers) {
    IcsClient ics;
    ics.SetMerchantId("shop_eur");
    ics.SetField("merchant_ref_number", "W1");
    ics.SetField("MERCHANT_REF_NUMBER", "W2");  // the same field
    ics.SetField("bill_address1", "Keizersgracht 1 & 2=3");
    ics.SetOfferField(1, "quantity", "1");
    ics.SetOfferField(1, "amount", "20");
    ics.SetOfferField(0, "amount", "10");
    EXPECT_EQ(ics.GetRequestField("Merchant_ref_number"), "W2");
    EXPECT_EQ(ics.GetRequestField("client_lib_version"), kIcsClientLibVersion);
    EXPECT_EQ(ics.GetRequestField("unknown"), "");
    // Items come in a fixed order: merchant_id first, then request fields in insertion order,
    // client_lib_version, and the offers by index, even though offer 1 was set before offer 0.
    // Values appear unencoded.
    EXPECT_EQ(ics.GetRequestItems(),
              (std::vector<std::string>{"merchant_id=shop_eur", "merchant_ref_number=W2",
                                        "bill_address1=Keizersgracht 1 & 2=3",
                                        std::string("client_lib_version=") + kIcsClientLibVersion,
                                        "offer0:amount:10", "offer1:quantity:1^amount:20"}));
    std::vector<std::pair<std::string, std::string>> form;
    ASSERT_TRUE(parseForm(ics.requestBody(), form));
    // Index 2 follows merchant_id and merchant_ref_number in the body. The '&' and '=' in the
    // address survive the encoding round trip.
    EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"bill_address1", "Keizersgracht 1 & 2=3"}));
    ics.Reset();
    EXPECT_TRUE(ics.GetRequestField("merchant_ref_number").empty());
    // Reset clears the request but keeps the merchant id.
    EXPECT_EQ(ics.merchantId(), "shop_eur");
}

TEST(IcsClient, ReplyTextIsReadAsLinesOrRefused) {
    std::vector<std::pair<std::string, std::string>> fields;
    // Three fields result: CR LF is handled, the blank line is skipped, and the second '=' stays
    // in the value "a=b".
    EXPECT_TRUE(parseIcsReply("ics_rcode=1\r\nics_rmsg=a=b\n\nrequest_id=7", fields));
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].second, "a=b");
    // The HTML line has no '=', so the whole reply is refused.
    EXPECT_FALSE(parseIcsReply("<html>Bad gateway</html>", fields));
}

TEST(IcsClient, PlainHttpOnlyToLoopbackAndNoHostFails) {
    IcsClient ics;
    ics.SetField("ics_applications", "ics_auth");
    // With no host, Send raises before any network use.
    EXPECT_NE(failureOf([&] { ics.Send(); }).Number, 0);  // no host
    // A name that merely begins like a loopback address is a name like any other.
    for (const char* host : {"http://gateway.example.com/ics", "http://127.attacker.example/ics",
                             "http://127.0.0.1.attacker.example:8080/ics"}) {
        ics.SetServerHost(host);
        const auto failure = failureOf([&] { ics.Send(); });
        EXPECT_NE(failure.Description.find("Refusing plain http"), std::string::npos) << failure.Description;
    }
}

class IcsOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(gateway_.start("127.0.0.1", 0, error)) << error;
    }
    IcsClient client(const std::string& applications) {
        IcsClient ics;
        ics.SetServerHost(gateway_.url() + "/ics");
        ics.SetMerchantId("shop_eur");
        ics.SetField("ics_applications", applications);
        ics.SetField("merchant_ref_number", "W1");
        return ics;
    }
    sim::GatewayHttpServer gateway_;
};

TEST_F(IcsOverHttp, AuthoriseCaptureAndRefundWithinTheLedger) {
    IcsClient auth = client("ics_auth");
    auth.SetField("customer_cc_number", "4111111111111111");
    auth.SetField("customer_cc_expmo", "12");
    auth.SetField("customer_cc_expyr", "2099");
    auth.SetOfferField(0, "quantity", "1");
    auth.SetOfferField(0, "amount", "100");
    auth.Send();
    EXPECT_EQ(auth.GetReplyField("ICS_RCODE"), "1");
    EXPECT_EQ(auth.GetReplyField("auth_auth_amount"), "100.00");
    EXPECT_EQ(auth.GetReplyField("auth_auth_code"), "123456");
    const std::string authId = auth.GetReplyField("request_id");
    // The simulator's request ids are 22 characters long, as its own test at the end checks.
    EXPECT_EQ(authId.size(), 22u);

    auto capture = [&](const char* amount) {
        IcsClient bill = client("ics_bill");
        bill.SetField("auth_request_id", authId);
        bill.SetOfferField(0, "quantity", "1");
        bill.SetOfferField(0, "amount", amount);
        bill.Send();
        return bill;
    };
    IcsClient first = capture("60");
    EXPECT_EQ(first.GetReplyField("ics_rcode"), "1");
    // The ids are equal-length digit strings, so their text order matches their numeric order.
    EXPECT_GT(first.GetReplyField("request_id"), authId);
    // Captures add up against the authorised 100. 60 + 50 = 110 is refused, and then 60 + 40 =
    // 100, exactly the amount, is accepted.
    EXPECT_EQ(capture("50").GetReplyField("ics_rflag"), "DINVALIDDATA");  // 110 above 100
    EXPECT_EQ(capture("40").GetReplyField("ics_rcode"), "1");

    auto refund = [&](const char* amount) {
        IcsClient credit = client("ics_credit");
        credit.SetField("bill_request_id", first.GetReplyField("request_id"));
        credit.SetOfferField(0, "amount", amount);
        credit.Send();
        return credit;
    };
    IcsClient refunded = refund("12.5");
    EXPECT_EQ(refunded.GetReplyField("ics_rcode"), "1");
    // The simulator formats amounts with two decimals, so 12.5 comes back as "12.50".
    EXPECT_EQ(refunded.GetReplyField("credit_credit_amount"), "12.50");
    EXPECT_EQ(refunded.GetReplyField("bill_request_id"), first.GetReplyField("request_id"));
    // Refunds add up against the 60 captured. 12.5 + 48 = 60.5 exceeds it, so the reply code is 0.
    EXPECT_EQ(refund("48").GetReplyField("ics_rcode"), "0");  // 60.5 above 60
    // Six posts in all: one authorisation, three captures and two refunds.
    EXPECT_EQ(gateway_.requestCount(), 6u);
}

TEST_F(IcsOverHttp, CardsAndExpiriesChooseTheReply) {
    struct Case {
        const char* card;
        const char* year;
        const char* code;
        const char* flag;
    } cases[] = {
        {"4111111111111111", "2099", "1", "SOK"},
        {"4000000000000002", "2099", "0", "DCARDREFUSED"},
        {"4000000000000119", "2099", "-1", "ESYSTEM"},
        {"4111111111111111", "2001", "0", "DINVALIDDATA"},
    };
    // A fresh client per case. The simulator picks the reply from the card number and expiry year,
    // as the table lists.
    for (const auto& c : cases) {
        IcsClient ics = client("ics_auth");
        ics.SetField("customer_cc_number", c.card);
        ics.SetField("customer_cc_expmo", "01");
        ics.SetField("customer_cc_expyr", c.year);
        ics.SetOfferField(0, "amount", "5");
        ics.Send();
        EXPECT_EQ(ics.GetReplyField("ics_rcode"), c.code) << c.card << " " << c.year;
        EXPECT_EQ(ics.GetReplyField("ics_rflag"), c.flag) << c.card << " " << c.year;
    }
}

TEST(IcsClientTransport, FailuresOfTheGatewayFailSend) {
    test::HttpTestServer server;
    // The body here is a readable reply, yet the 500 status alone fails Send.
    server.answer("/down", test::HttpAnswer{500, "ics_rcode=1\n"});
    server.answer("/silent", test::HttpAnswer::silent());
    server.answer("/html", test::HttpAnswer{200, "<html>maintenance</html>"});
    server.answer("/endless", test::HttpAnswer::endlessBody());
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {{"/down", "HTTP 500"},
                 {"/silent", "no answer within 1 s"},
                 {"/html", "could not be read"},
                 {"/endless", "larger than 1 MB"}};
    for (const auto& c : cases) {
        IcsClient ics;
        ics.SetServerHost(server.url(c.path));
        // A 1-second time-out keeps the silent case short and gives the "1 s" wording checked
        // above.
        ics.SetNumericSetting(1);
        ics.SetField("customer_cc_number", "4111111111111111");
        ics.SetOfferField(0, "amount", "1");
        const auto failure = failureOf([&] { ics.Send(); });
        EXPECT_NE(failure.Description.find(c.reason), std::string::npos)
            << c.path << ": " << failure.Description;
        // The card number set on the request must not appear in any failure text.
        EXPECT_EQ(failure.Description.find("4111111111111111"), std::string::npos);
        EXPECT_TRUE(ics.GetReplyField("ics_rcode").empty()) << c.path;  // nothing guessed
    }
    IcsClient refused;
    // No scheme means https is assumed. Nothing is expected to answer on loopback port 1, so Send
    // raises.
    refused.SetServerHost("127.0.0.1:1");
    refused.SetOfferField(0, "amount", "1");
    EXPECT_NE(failureOf([&] { refused.Send(); }).Number, 0);
}

TEST(GatewaySimulator, RequestIdsAreTwentyTwoDigitsAndIncrease) {
    std::string last;
    for (int i = 0; i < 1000; ++i) {
        // Over 1000 draws, each id is all digits, 22 long and greater than the one before.
        const std::string id = sim::GatewaySimulator::nextRequestId();
        ASSERT_EQ(id.size(), 22u);
        ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
        ASSERT_GT(id, last);
        last = id;
    }
}

}  // namespace
}  // namespace qel
