// What a failing command tells on stderr: one plain line per cause, naming its object (the
// order, host:port), and a log whose entries about an order name it, so that `log --order` and
// `show` find the refusal of a card whose text never mentions the order.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ftp_server.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class CausesTest : public test::ShopTest {
protected:
    bool wantsSampleData() const override { return true; }

    test::ProcessResult run(const std::string& arguments) {
        return test::runQelorder("--home '" + shop().home() + "' " + arguments, "TZ=UTC ");
    }
};

TEST_P(CausesTest, ARefusedCardAndAGatewayDownAreTwoDifferentCausesNamingTheirOrder) {
    // W3002's card is refused by the gateway; W3001 goes to a gateway nobody listens on.
    shop().startSimulators();
    test::ProcessResult refused = run("pay W3002");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("W3002: not paid"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.firstErrorLine().rfind("qelorder pay: W3002: ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find("DCARDREFUSED"), std::string::npos) << refused.err;

    const std::string closed = test::closedLoopbackPort();
    shop().db().execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                        {"http://127.0.0.1:" + closed});
    const test::ProcessResult down = run("pay W3001");
    EXPECT_EQ(down.code, 1);
    EXPECT_EQ(down.firstErrorLine().rfind("qelorder pay: W3001: ", 0), 0u) << down.err;
    EXPECT_NE(down.firstErrorLine().find("127.0.0.1:" + closed), std::string::npos) << down.err;
    EXPECT_EQ(down.err.find("DCARDREFUSED"), std::string::npos) << down.err;
    // One failure, one line, however many layers passed it on.
    EXPECT_EQ(down.err.find('\n'), down.err.size() - 1) << down.err;

    // The log finds both by their order, and show lists the entry.
    const test::ProcessResult log = run("log --order W3002");
    EXPECT_NE(log.out.find(" ERROR W3002 "), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("DCARDREFUSED"), std::string::npos) << log.out;
    const test::ProcessResult shown = run("show W3002");
    EXPECT_NE(shown.out.find("log: the last entries naming it"), std::string::npos) << shown.out;
    EXPECT_NE(run("log --order W3001").out.find("127.0.0.1:" + closed), std::string::npos);

    // doctor --network notices the gateway down.
    const test::ProcessResult doctor = run("doctor --network");
    EXPECT_EQ(doctor.code, 1);
    EXPECT_NE(doctor.out.find("✗ payment gateway 127.0.0.1:" + closed + " unreachable"), std::string::npos)
        << doctor.out;
}

TEST_P(CausesTest, UnknownOrdersAndRequestIdsAreSaidPlainly) {
    struct Case {
        std::string arguments;
        std::string firstErrLine;
    };
    const Case cases[] = {
        {"payments W9999", "qelorder payments: no order W9999"},
        {"show W9999", "qelorder show: no order W9999"},
        {"pay W9999", "qelorder pay: no order W9999"},
        {"authorize --request-id 42",
         "qelorder authorize: no authorisation with request id 42 in the payment log"},
        {"refund --request-id 42 --amount 1",
         "qelorder refund: no capture with request id 42 in the payment log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.code, 1) << result.err;
        EXPECT_EQ(result.firstErrorLine().rfind(c.firstErrLine, 0), 0u) << result.err;
    }
}

// Stored data with control characters (a requisition's field, a partner's name) never reaches
// the terminal raw: status, show and payments print them escaped.
TEST_P(CausesTest, ControlCharactersInStoredDataAreShownEscaped) {
    shop().db().execute("UPDATE ORDERHEADER SET CUSTOMERPONR = ?, SALESORDERNR = ? WHERE ORDERID = 'W3001'",
                        {"PO\x1b]0;owned\x07", "SO\r\nFAKE"});
    for (const std::string command : {"status", "show W3001"}) {
        SCOPED_TRACE(command);
        const test::ProcessResult result = run(command);
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("SO\\r\\nFAKE"), std::string::npos) << result.out;
    }
    EXPECT_NE(run("show W3001").out.find("PO\\x1B]0;owned\\x07"), std::string::npos);
}

INSTANTIATE_SHOP_TEST(CausesTest);

}  // namespace
}  // namespace qel
