// qelorder serve's requisition endpoint, on loopback, against the sample shop.
#include "cli/requisition_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "requisition/requisition_document.h"
#include "tests/support/failure_of.h"
#include "tests/support/test_shop.h"

namespace qel::cli {
namespace {

// Each test gets its own SQLite sample shop. post() targets the port the server actually bound,
// and orders() counts ORDERHEADER rows to show whether anything was saved.
class RequisitionServerTest : public ::testing::Test {
protected:
    RequisitionServerTest() : shop_(test::DbKind::Sqlite, true) {}

    HttpResponse post(RequisitionServer& server, const std::string& body, const std::string& authorization,
                      const std::string& contentType = "application/xml") {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/requisitions";
        request.method = "POST";
        request.body = body;
        request.headers["Content-Type"] = contentType;
        // An empty authorization sends no header at all.
        if (!authorization.empty()) request.headers["Authorization"] = authorization;
        request.deadlineSeconds = 30;
        return HttpClient().send(request);
    }
    int orders() { return shop_.db().query("SELECT COUNT(*) AS N FROM ORDERHEADER").field("N").toInt32(); }
    test::TestShop shop_;
};

TEST_F(RequisitionServerTest, WithoutTheTokenNothingIsSaved) {
    RequisitionServer server({"127.0.0.1", 0, "s3cret-token", 1024 * 1024});
    server.start();
    RequisitionEntry entry;
    const std::string document = requisitionDocument({entry});
    const int before = orders();
    // Three cases must each be refused with a WWW-Authenticate header, looked up in lower case: no
    // header, the wrong token, and the right token without the Bearer prefix.
    for (const std::string& authorization :
         {std::string(), std::string("Bearer wrong"), std::string("s3cret-token")}) {
        const HttpResponse response = post(server, document, authorization);
        EXPECT_EQ(response.status, 401) << authorization;
        EXPECT_EQ(response.headers.count("www-authenticate"), 1u);
    }
    // The refused posts saved nothing; the correctly authorised post then adds exactly one order.
    EXPECT_EQ(orders(), before);
    EXPECT_EQ(post(server, document, "Bearer s3cret-token").status, 200);
    EXPECT_EQ(orders(), before + 1);
}

TEST_F(RequisitionServerTest, GoodAndBadRequisitionsAreNamedInTheAnswer) {
    RequisitionServer server({"127.0.0.1", 0, "", 1024 * 1024});
    server.start();
    const int before = orders();
    RequisitionEntry good;
    good.id = "REQ-G";
    RequisitionEntry bad = good;
    bad.id = "REQ-B";
    // An unknown buying part number makes this entry fail on its own while the good one is still
    // ordered.
    bad.partNumber = "NOPE";
    const std::string document = requisitionDocument({good, bad});
    // As a buying organisation's form post: the field XMLINPUT, encoded.
    std::string encoded;
    // Percent-encodes every byte that is not a letter or digit. For example, '<' (0x3C) gives c>>4
    // = 3 and c&15 = 12, so it becomes "%3C".
    for (const unsigned char c : document) {
        static const char* hex = "0123456789ABCDEF";
        if (std::isalnum(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    const HttpResponse response =
        post(server, "XMLINPUT=" + encoded, "", "application/x-www-form-urlencoded");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto answer = nlohmann::json::parse(response.body);
    ASSERT_EQ(answer["orders"].size(), 1u);
    EXPECT_EQ(answer["orders"][0]["requisition"], "REQ-G");
    const std::string orderId = answer["orders"][0]["order"];
    // The requisition id is stored as the order's CUSTOMERPONR.
    EXPECT_EQ(shop_.db()
                  .query("SELECT CUSTOMERPONR FROM ORDERHEADER WHERE ORDERID = ?", {orderId})
                  .field("CUSTOMERPONR")
                  .toText(),
              "REQ-G");
    ASSERT_EQ(answer["refused"].size(), 1u);
    EXPECT_EQ(answer["refused"][0]["requisition"], "REQ-B");
    EXPECT_EQ(answer["refused"][0]["reason"], "Cannot find the productid for BuyingPartNumber: NOPE");

    // Sent again as a raw body: a duplicate, not a second order.
    const auto again = nlohmann::json::parse(post(server, requisitionDocument({good}), "").body);
    EXPECT_EQ(again["refused"][0]["duplicate"], true);
    EXPECT_EQ(orders(), before + 1);
}

TEST_F(RequisitionServerTest, BadDocumentsOversizeBodiesAndUnsafeStarts) {
    // A 2000-byte limit, so the 5000-byte body below is refused with 413 before it reaches the
    // intake.
    RequisitionServer server({"127.0.0.1", 0, "", 2000});
    server.start();
    const int before = orders();
    // Unclosed XML, a document with no requisitions and a form without XMLINPUT each get 400 and
    // save nothing.
    EXPECT_EQ(post(server, "<not-closed>", "").status, 400);
    EXPECT_EQ(post(server, "<BizTalk><Body/></BizTalk>", "").status, 400);
    EXPECT_EQ(post(server, "NAME=x", "", "application/x-www-form-urlencoded").status, 400);
    EXPECT_EQ(post(server, std::string(5000, 'x'), "").status, 413);
    EXPECT_EQ(orders(), before);

    // Neither the any-address nor a name that only starts like 127 counts as loopback, so start()
    // without a token must raise.
    for (const char* host : {"0.0.0.0", "127.attacker.example"}) {
        RequisitionServer open({host, 0, "", 1024});
        const ErrorState refused = test::failureOf([&] { open.start(); });
        EXPECT_NE(refused.Description.find("without a token"), std::string::npos) << host;
    }
}

}  // namespace
}  // namespace qel::cli
