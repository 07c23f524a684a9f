// Re-authorisation: the request built from the logged authorisation rows, rounding, the currency
// looked up once, refused and unreadable reply codes, and a re-authorisation by request id.
#include "payment/reauthorization.h"

#include <gtest/gtest.h>

#include "lib/host/currency.h"
#include "payment/ics_client.h"
#include "payment/payment_session.h"
#include "payment/payment_test_fixture.h"
#include "platform/db/connection.h"
#include "platform/registry.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

using test::failureOf;

// One session serves every call in a test, so the currency lookup it caches carries over between
// calls.
class ReauthorizationTest : public test::PaymentShopTest {
protected:
    PaymentSession session_;
};

// The first line's 10.005 goes out as "10". The exact map check shows a line with zero tax,
// freight and discount sends only quantity and amount.
TEST_P(ReauthorizationTest, RoundsLineAmountsHalfToEven) {
    addOrder("D1", 4, {{1, 1, "10.005"}, {2, 1, "20"}});
    Recordset rs = test::authorizationRows({{10.005, 0, 0, 0, 0}, {20, 0, 0, 0, 0}});
    IcsClient ics;
    test::useRecorder(ics);
    Connection conn;
    conn.open(shop().connectionString());
    EXPECT_TRUE(reauthorizeLogged(session_, rs, ics, conn));
    ASSERT_EQ(requests_.size(), 1u);
    ASSERT_EQ(requests_[0].offers.size(), 2u);
    EXPECT_EQ(requests_[0].offers[0],
              (std::map<std::string, std::string>{{"quantity", "1"}, {"amount", "10"}}));
    EXPECT_EQ(requests_[0].offers[1].at("amount"), "20");
    for (const char* total : {"tax_total", "shipping_total", "freighttax"})
        EXPECT_EQ(requests_[0].field(total), "0");
    // The rows are left at their end after a successful call.
    EXPECT_TRUE(rs.eof());  // left at its end on success
    EXPECT_EQ(session_.lastRequestId, ics.GetReplyField("request_id"));
}


TEST_P(ReauthorizationTest, ANullAmountFailsBeforeSending) {
    // Each of the five amount columns is made null in turn. Every case must raise InvalidUseOfNull
    // before any request reaches the recorder.
    for (int column = 0; column < 5; ++column) {
        std::vector<Variant> line{10, 0, 0, 0, 0};
        line[column] = Variant::null();
        Recordset rs = test::authorizationRows({line});
        IcsClient ics;
        test::useRecorder(ics);
        Connection conn;
        conn.open(shop().connectionString());
        EXPECT_EQ(failureOf([&] { reauthorizeLogged(session_, rs, ics, conn); }).Number, errnum::InvalidUseOfNull)
            << column;
    }
    EXPECT_TRUE(requests_.empty());
}


TEST_P(ReauthorizationTest, CurrencyIsLookedUpOncePerSessionForOneCurrency) {
    int created = 0;
    auto real = ComponentRegistry::instance().find(kCurrencyProgId);
    // The currency component factory is wrapped to count how many times it is created. Two calls
    // on the same session must create it only once.
    ScopedComponent counting(kCurrencyProgId, [&] {
        ++created;
        return real();
    });
    addOrder("D1", 4, {{1, 1, "10"}});
    Connection conn;
    conn.open(shop().connectionString());
    for (int i = 0; i < 2; ++i) {
        Recordset rs = test::authorizationRows({{10, 0, 0, 0, 0}});
        IcsClient ics;
        test::useRecorder(ics);
        EXPECT_TRUE(reauthorizeLogged(session_, rs, ics, conn));
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(session_.currencyDecimals(), 2);
}


TEST_P(ReauthorizationTest, RefusedOrFailingReplyCodes) {
    struct Case {
        const char* code;
        bool result;
        bool raises;
    } cases[] = {{"1", true, false},
                 {"0", false, false},
                 {"-1", false, false},
                 {"2", false, false},
                 {"x", false, true}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string order = "Q" + std::to_string(++n);
        addOrder(order, 4, {{1, 1, "10"}});
        scriptedReply_ =
            std::string("ics_rcode=") + c.code + "\nics_rflag=FLAG\nics_rmsg=It's refused\nrequest_id=77\n";
        Recordset rs = test::authorizationRows({{10, 0, 0, 0, 0}});
        // Each case gets its own order Q1 to Q5, so each status check reads only that case's
        // order.
        rs.setField("ORDERID", order);
        IcsClient ics;
        test::useRecorder(ics);
        Connection conn;
        conn.open(shop().connectionString());
        bool result = false;
        const auto failure = failureOf([&] { result = reauthorizeLogged(session_, rs, ics, conn); });
        EXPECT_EQ(failure.Number != 0, c.raises) << c.code;
        EXPECT_EQ(result, c.result) << c.code;
        EXPECT_EQ(orderStatus(order), c.result || c.raises ? 4 : 7) << c.code;
    }
    // Every reply is logged before it is judged, apostrophes as they came; a code that is no number
    // cannot go into its integer column, so that reply fails before it is judged.
    EXPECT_EQ(countRows("SELECT * FROM AUTHORIZATIONLOG WHERE ICS_RMSG = ?", {"It's refused"}), 4);
}


TEST_P(ReauthorizationTest, ByRequestIdUsesTheLoggedAuthorisation) {
    addOrder("G1", 4, {{1, 1, "10"}, {2, 3, "20"}});
    // The logged authorisation is five hours old and has request id ...42.
    addAuthorization("G1", "4111111111111111", 5, "1000000000000000000042");
    EXPECT_TRUE(reauthorizeByRequestId(session_, "1000000000000000000042"));
    // Two requests go out: the new authorisation, then the reversal of ...42 that it replaces.
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[0].offers.size(), 2u);  // every line, whatever its status
    // The authorisation it replaces is released.
    EXPECT_EQ(requests_[1].field("ics_applications"), "ics_auth_reversal");
    EXPECT_EQ(requests_[1].field("auth_request_id"), "1000000000000000000042");
    // An unknown request id finds no rows, so the call raises and logs that there were no valid
    // line items.
    EXPECT_NE(failureOf([&] { reauthorizeByRequestId(session_, "nope"); }).Number, 0);
    EXPECT_NE(logText().find("There were no valid lineitems"), std::string::npos);
}

INSTANTIATE_SHOP_TEST(ReauthorizationTest);

}  // namespace
}  // namespace qel
