// Order requests posted to a real HTTP server on loopback, from the sample shop.
#include <gtest/gtest.h>

#include "lib/sales.h"
#include "platform/files/xml_document.h"
#include "requisition/partner_urls.h"
#include "requisition/purvex.h"
#include "tests/support/failure_of.h"
#include "tests/support/http_server.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// An answer with only its status set, for paths whose answer a test changes.
test::HttpAnswer answerWith(int status) {
    test::HttpAnswer answer;
    answer.status = status;
    return answer;
}

class OrderRequestTest : public test::ShopTest {
protected:
    // The sample data supplies the partners, products, contracts and home organisation the
    // expectations below rely on.
    bool wantsSampleData() const override { return true; }
    void SetUp() override {
        ShopTest::SetUp();
        // Without a shop there is nothing to set up; the tests are left to deal with it.
        if (shopMissing()) return;
        // Partner 1's order request address points at this test's loopback server.
        shop().db().execute("UPDATE BUSINESSPARTNER SET ORDERREQUESTURL = ? WHERE BUSINESSPARTNERID = 1",
                            {server_.url("/acme/orderrequest")});
        // The allow-list entry is the "/acme/" prefix, so "/acme/orderrequest" is allowed and
        // other paths are not.
        PartnerUrls(shop().home() + "/config/partner-urls").allow(1, server_.url("/acme/"));
    }
    // A header for partner 1 and user jdoe in EUR, with every line column the request reads but no
    // rows.
    static OrderForm form() {
        Recordset header(std::vector<std::string>{"BUSINESSPARTNERID", "USERID", "CURRENCYCODE"});
        header.addRow({1, "jdoe", "EUR"});
        Recordset lines(std::vector<std::string>{"SKU", "QUANTITY", "REQUESTDATE", "PRODUCTPRICE",
                                                 "DISCOUNTAMOUNT", "ORDERDISCOUNTAMOUNT", "TAXPERCENTAGE"});
        return OrderForm{header, lines, {}};
    }
    // Checks that exactly one post reached the server at the expected path and that its XMLINPUT
    // field parses as XML, then returns the OrderRequest element.
    XmlNode send(const OrderForm& basket, XmlDocument& received) {
        int32_t timeOut = 5;
        Purvex().SendOrderRequest(basket, OrderRequestUser{"Jane", "Doe", "Jane Doe (Acme)"}, timeOut);
        EXPECT_EQ(server_.receivedCount(), 1u);
        const auto all = server_.received();
        EXPECT_EQ(all.at(0).path, "/acme/orderrequest");
        EXPECT_TRUE(received.loadXml(all.at(0).form.at("XMLINPUT")));
        return received.selectSingleNode("BizTalk/Body/OrderRequest");
    }
    test::HttpTestServer server_;
};

// SKU 1 has no contract, so its line lists no Contract element; SKU 2 has one.
TEST_P(OrderRequestTest, LinesCarryProductDataAndContractsOnlyWhenThereIsOne) {
    OrderForm basket = form();
    basket.lines.addRow({1, 4, DateTime{2024, 7, 1}, 12.5, 1.0, 0.5, 21});
    basket.lines.addRow({2, 1, DateTime{2024, 7, 2}, 45.0, 0.0, 0.0, 21});
    XmlDocument received;
    const XmlNode request = send(basket, received);
    ASSERT_FALSE(request.isNull());
    EXPECT_EQ(request.attribute("xmlns"), "urn:schemas-biztalk-org:norda-com/OrderRequest");
    EXPECT_EQ(request.selectSingleNode("Requisitioner/GivenName").text(), "Jane Doe");
    EXPECT_EQ(request.selectSingleNode("Requisitioner/CommonName").text(), "Jane Doe (Acme)");
    EXPECT_EQ(request.selectSingleNode("Requisitioner/BusinessPartnerID").text(), "1");
    EXPECT_EQ(request.selectSingleNode("Requisitioner/ShopperID").text(), "jdoe");
    EXPECT_EQ(request.selectSingleNode("Currency").text(), "EUR");

    const auto lines = request.selectNodes("OrderRequestLine");
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> names;
    for (const XmlNode& child : lines[0].childElements()) names.push_back(child.name());
    // The order of the elements is checked as well as their presence.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Commodity", "ItemDescription", "Quantity", "Unit", "SupplierID",
                                        "SupplierPartnumber", "DateRequired", "Pricing"}));
    EXPECT_EQ(lines[0].selectSingleNode("SupplierID").text(), "Ondrel Supplies");
    EXPECT_EQ(lines[0].selectSingleNode("SupplierPartnumber").text(), "WID-100");
    EXPECT_EQ(lines[0].selectSingleNode("DateRequired").text(), "07/01/2024");
    // 1.0 line discount plus 0.5 order discount.
    EXPECT_EQ(lines[0].selectSingleNode("Pricing/DiscountAmount").text(), "1.5");
    EXPECT_EQ(lines[0].selectSingleNode("Pricing/DiscountPercentage").text(), "0");
    EXPECT_EQ(lines[1].selectSingleNode("Contract/ContractCode").text(), "CT-2024-07");
    EXPECT_EQ(lines[1].selectSingleNode("Contract/ContractLine").text(), "3");
    EXPECT_EQ(lines[1].selectSingleNode("ItemDescription").text(), "Gear box 200");
}

TEST_P(OrderRequestTest, AnEmptyBasketStillPostsRequisitionerAndCurrency) {
    XmlDocument received;
    // The basket has no rows, so no product is looked up and no OrderRequestLine is written.
    const XmlNode request = send(form(), received);
    std::vector<std::string> names;
    for (const XmlNode& child : request.childElements()) names.push_back(child.name());
    EXPECT_EQ(names, (std::vector<std::string>{"Requisitioner", "Currency"}));
}

TEST_P(OrderRequestTest, ARefusedPostOrAPartnerWithoutAddressRaises) {
    // A 500 from the partner's server surfaces as purvexInetHttpFormPostFailure.
    server_.answer("/acme/orderrequest", answerWith(500));
    int32_t timeOut = 5;
    // The empty user gives empty requisitioner names; only the failure number is checked.
    EXPECT_EQ(test::failureNumberOf([&] { Purvex().SendOrderRequest(form(), {}, timeOut); }),
              purvexInetHttpFormPostFailure);
    OrderForm borealis = form();
    // Partner 2 in the sample data has no order request address, so the failure comes before any
    // allow-list check.
    borealis.header.setField("BUSINESSPARTNERID", 2);  // has no order request address
    const ErrorState failure = test::failureOf([&] { Purvex().SendOrderRequest(borealis, {}, timeOut); });
    EXPECT_NE(failure.Description.find("has no order request address"), std::string::npos);
    EXPECT_NE(failure.Description.find("QelOrderProcess.Purvex.SendOrderRequest()"), std::string::npos);
}

// The partner's order request address must lie inside its allow-list, checked at the post: another
// port or path on the same host (also by dot segments, plain or encoded), or a list that names
// nothing, and nothing is posted.
TEST_P(OrderRequestTest, AnAddressOutsideThePartnersAllowListIsNotPosted) {
    int32_t timeOut = 5;
    // Refused, in order: another path, another port, an address with user info, a dot segment, an
    // encoded dot segment, and a path sharing "/acme" but not the "/acme/" prefix.
    for (const std::string& url : {server_.url("/elsewhere/orderrequest"), std::string("http://127.0.0.1:1/acme/x"),
                                   std::string("http://user@127.0.0.1/acme/x"), server_.url("/acme/../admin/accept"),
                                   server_.url("/acme/%2e%2e/admin/accept"), server_.url("/acmex/orderrequest")}) {
        shop().db().execute("UPDATE BUSINESSPARTNER SET ORDERREQUESTURL = ? WHERE BUSINESSPARTNERID = 1", {url});
        const ErrorState failure = test::failureOf([&] { Purvex().SendOrderRequest(form(), {}, timeOut); });
        EXPECT_EQ(failure.Number, purvexUrlNotAllowed) << url;
        EXPECT_NE(failure.Description.find("Order request address refused"), std::string::npos) << url;
    }
    // Removing the only entry leaves partner 1 with an empty list, which is refused before its URL
    // is looked at.
    PartnerUrls(shop().home() + "/config/partner-urls").disallow(1, server_.url("/acme/"));
    shop().db().execute("UPDATE BUSINESSPARTNER SET ORDERREQUESTURL = ? WHERE BUSINESSPARTNERID = 1",
                        {server_.url("/acme/orderrequest")});
    const ErrorState failure = test::failureOf([&] { Purvex().SendOrderRequest(form(), {}, timeOut); });
    EXPECT_NE(failure.Description.find("has no URL the shop posts to"), std::string::npos);
    // No address in this test reached the server, not even the allowed one after the list was
    // emptied.
    EXPECT_EQ(server_.receivedCount(), 0u);
}

// Runs every test of the fixture on each configured shop.
INSTANTIATE_SHOP_TEST(OrderRequestTest);

}  // namespace
}  // namespace qel
