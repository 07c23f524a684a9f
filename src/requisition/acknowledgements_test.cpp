// Acknowledgements of confirmed requisition orders to a real HTTP server on loopback, on SQLite
// and on PostgreSQL.
#include <algorithm>
#include <gtest/gtest.h>

#include "lib/sales.h"
#include "platform/process/clock.h"
#include "platform/files/xml_document.h"
#include "requisition/purvex.h"
#include "tests/support/failure_of.h"
#include "tests/support/http_server.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

test::HttpAnswer answerWith(int status) {
    test::HttpAnswer answer;
    answer.status = status;
    return answer;
}

class AcknowledgementTest : public test::ShopTest {
protected:
    void SetUp() override {
        ShopTest::SetUp();
        if (shopMissing()) return;
        shop().db().execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('SubmittedOrderListPage', ?)",
                            {"http://shop.example/orders"});
    }
    void addOrder(const std::string& id, int status, const std::string& url, int quantity = 5) {
        shop().db().execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, CUSTOMERPONR, ACKNOWLEDGEMENTURL) VALUES (?, ?, "
            "?, ?)",
            {id, status, "REQ-" + id, url});
        if (quantity > 0)
            shop().db().execute("INSERT INTO ORDERLINE (ORDERID, LINENR, QUANTITY) VALUES (?, 1, ?)",
                                {id, quantity});
    }
    int status(const std::string& id) {
        return shop()
            .db()
            .query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {id})
            .field("ORDERSTATUS")
            .toInt32();
    }
    // The requisition ids of a received acknowledgement list.
    static std::vector<std::string> acknowledged(const test::HttpReceived& received) {
        XmlDocument document;
        EXPECT_TRUE(document.loadXml(received.form.at("XMLINPUT")));
        std::vector<std::string> ids;
        for (const XmlNode& node :
             document.selectNodes("BizTalk/Body/AcknowledgementList/Acknowledgement/Id"))
            ids.push_back(node.text());
        return ids;
    }
    std::vector<std::string> errorTexts() {
        std::vector<std::string> texts;
        for (const auto& entry : shop().logEntries())
            if (entry.value("severity", -1) == 0) texts.push_back(entry.value("text", ""));
        return texts;
    }
    test::HttpTestServer server_;
};

TEST_P(AcknowledgementTest, NothingToAcknowledgePostsNothing) {
    addOrder("W1", 1, server_.url("/u1"));
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES ('W2', 2)");  // no URL
    EXPECT_EQ(Purvex().AcknowledgePurvexOrders(), 0);
    EXPECT_EQ(server_.receivedCount(), 0u);
}

TEST_P(AcknowledgementTest, OneListPerUrlAndEveryOrderMovesToThree) {
    ScopedClock clock(DateTime{2024, 3, 9, 14, 0, 0});
    addOrder("A", 2, server_.url("/u1"), 3);
    addOrder("C", 2, server_.url("/u2"));
    addOrder("B", 2, server_.url("/u1"));
    addOrder("D", 2, server_.url("/u2"), 0);  // no lines: logged, not listed, still moved
    addOrder("E", 4, server_.url("/u1"));     // not waiting for an acknowledgement
    EXPECT_EQ(Purvex().AcknowledgePurvexOrders(), 4);

    // The lists go out at once, so they arrive in any order.
    auto received = server_.received();
    std::sort(received.begin(), received.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].path, "/u1");
    EXPECT_EQ(acknowledged(received[0]), (std::vector<std::string>{"REQ-A", "REQ-B"}));
    EXPECT_EQ(received[1].path, "/u2");
    EXPECT_EQ(acknowledged(received[1]), (std::vector<std::string>{"REQ-C"}));

    XmlDocument first;
    first.loadXml(received[0].form.at("XMLINPUT"));
    const XmlNode a = first.selectSingleNode("BizTalk/Body/AcknowledgementList/Acknowledgement");
    EXPECT_EQ(a.selectSingleNode("AcknowledgedQuantity").text(), "3");
    EXPECT_EQ(a.selectSingleNode("AcknowledgedDate").text(), "03/09/2024");
    EXPECT_EQ(a.selectSingleNode("Url").text(), "http://shop.example/orders?order_id=A");
    EXPECT_EQ(first.selectSingleNode("BizTalk/Body/AcknowledgementList").attribute("xmlns"),
              "urn:schemas-biztalk-org:norda-com/Acknowledgement");

    for (const char* id : {"A", "B", "C", "D"}) EXPECT_EQ(status(id), 3) << id;
    EXPECT_EQ(status("E"), 4);
    const auto errors = errorTexts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Cannot find order: D"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("ERROR 0x80040003"), std::string::npos) << errors[0];
}

// One buying organisation's failing endpoint holds back only its own orders: the lists of the
// others still go out, and the failed group is posted again by the next run.
TEST_P(AcknowledgementTest, ARefusedFirstListHoldsBackOnlyItsOwnOrders) {
    addOrder("A", 2, server_.url("/u1"));
    addOrder("B", 2, server_.url("/u1"));
    addOrder("C", 2, server_.url("/u2"));
    server_.queue("/u1", answerWith(503));
    EXPECT_TRUE(Purvex().Run().isEmpty());  // logged, never raised
    EXPECT_EQ(status("A"), 2);
    EXPECT_EQ(status("B"), 2);
    EXPECT_EQ(status("C"), 3);
    const auto errors = errorTexts();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("QelOrderProcess.Purvex.InetHttpFormPost()"), std::string::npos);
    EXPECT_NE(errors.back().find("Failed to acknowledge purvex-orders"), std::string::npos);
    EXPECT_NE(errors.back().find("1 acknowledgement post(s) failed"), std::string::npos) << errors.back();

    Purvex().Run();
    for (const char* id : {"A", "B", "C"}) EXPECT_EQ(status(id), 3) << id;
}

TEST_P(AcknowledgementTest, ARefusedLaterListKeepsOnlyItsOrders) {
    addOrder("A", 2, server_.url("/u1"));
    addOrder("B", 2, server_.url("/u1"));
    addOrder("C", 2, server_.url("/u2"));
    server_.answer("/u2", answerWith(404));
    EXPECT_EQ(test::failureNumberOf([] { Purvex().AcknowledgePurvexOrders(); }),
              purvexInetHttpFormPostFailure);
    EXPECT_EQ(status("A"), 3);
    EXPECT_EQ(status("B"), 3);
    EXPECT_EQ(status("C"), 2);
}

INSTANTIATE_SHOP_TEST(AcknowledgementTest);

}  // namespace
}  // namespace qel
