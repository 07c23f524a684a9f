// Acknowledgements of confirmed requisition orders to a real HTTP server on loopback, on SQLite
// and on PostgreSQL.
#include <algorithm>
#include <gtest/gtest.h>

#include "lib/sales.h"
#include "platform/process/clock.h"
#include "platform/files/xml_document.h"
#include "platform/net/host_addresses.h"
#include "requisition/partner_urls.h"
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
        urls().allow(3, server_.url("/"));  // partner 3 may be acknowledged anywhere on the server
    }
    PartnerUrls urls() { return PartnerUrls(shop().home() + "/config/partner-urls"); }
    void addOrder(const std::string& id, int status, const std::string& url, int quantity = 5, int partner = 3) {
        shop().db().execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, CUSTOMERPONR, ACKNOWLEDGEMENTURL, BUSINESSPARTNERID) "
            "VALUES (?, ?, ?, ?, ?)",
            {id, status, "REQ-" + id, url, partner});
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

// The allow-list is asked again before every post: an order whose URL its partner's list no
// longer admits (or never did: an older row, a partner without a list, a dot-segment trick) is
// not posted, stays at status 2, and is reported with the order, the partner and the host. Once
// the list admits the URL, the next run acknowledges it.
TEST_P(AcknowledgementTest, AnOrderWhoseUrlIsNoLongerAllowedIsNotPostedAndIsReported) {
    ASSERT_TRUE(urls().disallow(3, server_.url("/")));
    urls().allow(3, server_.url("/u1/"));
    addOrder("A", 2, server_.url("/u1"));
    addOrder("B", 2, server_.url("/u2"));
    addOrder("C", 2, server_.url("/u1"), 5, 4);  // partner 4 has no list: same URL, not posted for it
    addOrder("D", 2, server_.url("/u1/../admin/accept"));
    addOrder("E", 2, server_.url("/u1/%2e%2e/admin/accept"));
    const StepReport report = Purvex().acknowledge(1);
    EXPECT_EQ(report.moved, 1);
    ASSERT_EQ(server_.receivedCount(), 1u);
    EXPECT_EQ(server_.received()[0].path, "/u1");
    EXPECT_EQ(acknowledged(server_.received()[0]), std::vector<std::string>{"REQ-A"});
    EXPECT_EQ(status("A"), 3);
    for (const char* id : {"B", "C", "D", "E"}) EXPECT_EQ(status(id), 2) << id;

    const std::string host = "127.0.0.1:" + std::to_string(server_.port());
    ASSERT_EQ(report.errors.size(), 4u);
    const auto errors = errorTexts();
    ASSERT_EQ(errors.size(), 4u);
    for (const char* id : {"B", "C", "D", "E"}) {
        const auto names = [&](const std::string& text) {
            return text.find("order(s) " + std::string(id) + " not sent") != std::string::npos;
        };
        const auto logged = std::find_if(errors.begin(), errors.end(), names);
        ASSERT_NE(logged, errors.end()) << id;
        EXPECT_NE(logged->find("ERROR 0x80040013"), std::string::npos) << *logged;
        EXPECT_NE(logged->find(std::string("business partner ") + (id == std::string("C") ? "4" : "3")),
                  std::string::npos)
            << *logged;
        EXPECT_EQ(std::count_if(report.errors.begin(), report.errors.end(), names), 1) << id;
    }
    for (const char* id : {"B", "D"}) {
        const auto logged = std::find_if(errors.begin(), errors.end(), [&](const std::string& text) {
            return text.find("order(s) " + std::string(id) + " ") != std::string::npos;
        });
        EXPECT_NE(logged->find("the URL on " + host + " is outside"), std::string::npos) << *logged;
    }
    EXPECT_EQ(test::failureNumberOf([] { Purvex().AcknowledgePurvexOrders(); }), purvexUrlNotAllowed);

    urls().allow(3, server_.url("/u2"));
    urls().allow(4, server_.url("/u1"));
    EXPECT_EQ(Purvex().acknowledge(1).moved, 2);
    EXPECT_EQ(status("B"), 3);
    EXPECT_EQ(status("C"), 3);
    EXPECT_EQ(status("D"), 2);  // never admitted: its URL is /admin/accept
}

// An allowed name that stands for an inner address is not posted to; an entry that names the
// address itself is.
TEST_P(AcknowledgementTest, ANameThatResolvesToAnInnerAddressIsNotPostedTo) {
    const std::string port = std::to_string(server_.port());
    ScopedHostResolver resolver([](const std::string& host, std::string& failure) -> std::vector<std::string> {
        if (host == "buyer.test") return {"127.0.0.1"};
        failure = "host name not found: " + host;
        return {};
    });
    urls().allow(3, "http://buyer.test:" + port + "/ack/");
    addOrder("A", 2, "http://buyer.test:" + port + "/ack/list");
    StepReport report = Purvex().acknowledge(1);
    EXPECT_EQ(report.moved, 0);
    EXPECT_EQ(server_.receivedCount(), 0u);
    EXPECT_EQ(status("A"), 2);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("host buyer.test resolves to 127.0.0.1, a loopback address"), std::string::npos)
        << report.errors[0];

    addOrder("B", 2, "http://nowhere.test:" + port + "/x");  // allowed by name, but no address now
    urls().allow(3, "http://nowhere.test:" + port + "/");
    report = Purvex().acknowledge(1);
    EXPECT_EQ(status("B"), 2);
    EXPECT_NE(report.errors[0].find("1 acknowledgement post(s) failed"), std::string::npos) << report.errors[0];
    EXPECT_NE(report.errors[0].find("host name not found: nowhere.test"), std::string::npos) << report.errors[0];
}

INSTANTIATE_SHOP_TEST(AcknowledgementTest);

}  // namespace
}  // namespace qel
