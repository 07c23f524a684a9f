// The host pieces the requisition broker leans on, against the sample shop on SQLite and on
// PostgreSQL: basket, locale, product items, currency dictionary, addresses by name.
#include <gtest/gtest.h>

#include "lib/host/basket.h"
#include "lib/host/business_partner.h"
#include "lib/host/currency.h"
#include "lib/host/locale.h"
#include "lib/host/order.h"
#include "lib/host/product.h"
#include "lib/sales.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// The fixture asks for the sample data, so products 1 and 2 and the sample addresses and partners
// exist before each test.
class RequisitionHostTest : public test::ShopTest {
protected:
    bool wantsSampleData() const override { return true; }
};

TEST_P(RequisitionHostTest, BasketFormBecomesAnOrderAtStatusZeroWithItsLineAndDates) {
    auto basket = Sls_GetComponent<IBasket>(kBasketProgId);
    // Partner ids above 32,767 are ordinary ids.
    auto form = basket->CreateOrderForm("cwright", 40000);
    EXPECT_EQ(form->header.field("BUSINESSPARTNERID").toInt32(), 40000);
    EXPECT_TRUE(form->lines.isEmpty());
    form->header.setField("ACKNOWLEDGEMENTURL", "http://127.0.0.1:18080/ack");
    form->header.setField("BASKETDATE", DateTime{2024, 5, 6});
    // AddOrderFormItem answers the new line number, 1 and then 2, and leaves the lines recordset
    // on that line; product 2 carries part number GEAR-200 at price 45.
    EXPECT_EQ(basket->AddOrderFormItem(*form, 2, 3, DateTime{2024, 6, 1}, 0, ""), 1);
    EXPECT_EQ(form->lines.field("PARTNUMBER").toText(), "GEAR-200");  // left on the new line
    EXPECT_EQ(form->lines.field("PRODUCTPRICE").toDouble(), 45.0);
    EXPECT_EQ(basket->AddOrderFormItem(*form, 1, 1, DateTime{2024, 6, 2}, 0, "urgent"), 2);
    // Product 99 does not exist, so adding it raises Failure.
    EXPECT_THROW(basket->AddOrderFormItem(*form, 99, 1, DateTime{2024, 6, 2}, 0, ""), Failure);

    // SubmitOrderForm writes the header and lines and puts the new ORDERID into form->values.
    Sls_GetComponent<IOrder>(kOrderProgId)->SubmitOrderForm(*form);
    const std::string id = form->values.item("ORDERID").toText();
    Recordset header = shop().db().query(
        "SELECT ORDERSTATUS, ACKNOWLEDGEMENTURL, BASKETDATE FROM ORDERHEADER WHERE ORDERID = ?", {id});
    EXPECT_EQ(header.field("ORDERSTATUS").toInt32(), 0);
    EXPECT_EQ(header.field("ACKNOWLEDGEMENTURL").toText(), "http://127.0.0.1:18080/ack");
    EXPECT_EQ(header.field("BASKETDATE").toDate(), (DateTime{2024, 5, 6}));
    Recordset lines = shop().db().query(
        "SELECT LINENR, QUANTITY, PRICE, UNITCODE, REQUESTDATE, LINETEXT FROM ORDERLINE WHERE ORDERID = ? "
        "ORDER BY LINENR",
        {id});
    ASSERT_EQ(lines.recordCount(), 2u);
    EXPECT_EQ(lines.field("QUANTITY").toInt32(), 3);
    EXPECT_EQ(lines.field("PRICE").toDouble(), 45.0);
    EXPECT_EQ(lines.field("UNITCODE").toText(), "PCE");
    EXPECT_EQ(lines.field("REQUESTDATE").toDate(), (DateTime{2024, 6, 1}));
    lines.moveNext();
    EXPECT_EQ(lines.field("LINETEXT").toText(), "urgent");
}

// The order keeps one copy of every partner address it names, however many its lines name and
// however often: billing and shipping on the header, delivery addresses on the lines.
TEST_P(RequisitionHostTest, AnOrderCopiesEachAddressItNamesOnce) {
    std::vector<int64_t> addresses;
    for (Recordset rows = shop().db().query("SELECT ADDRESSID FROM ADDRESS ORDER BY ADDRESSID"); !rows.eof();
         rows.moveNext())
        addresses.push_back(rows.field("ADDRESSID").toInt64());
    // The test needs at least five addresses to spread over the header and the lines.
    ASSERT_GE(addresses.size(), 5u);
    auto basket = Sls_GetComponent<IBasket>(kBasketProgId);
    auto form = basket->CreateOrderForm("cwright", 1);
    form->header.setField("BILLINGADDRESSID", addresses[0]);
    form->header.setField("SHIPPINGADDRESSID", addresses[1]);
    // Address 3 is named twice and address 0 again after billing, so five lines name only five
    // distinct addresses, which must be copied once each.
    for (const int64_t address : {addresses[2], addresses[3], addresses[0], addresses[4], addresses[3]}) {
        basket->AddOrderFormItem(*form, 1, 1, DateTime{2024, 6, 1}, 0, "");
        form->lines.setField("ADDRESSID", address);
    }
    Sls_GetComponent<IOrder>(kOrderProgId)->SubmitOrderForm(*form);
    const std::string id = form->values.item("ORDERID").toText();
    Recordset copies = shop().db().query(
        "SELECT o.ADDRESSID, o.NAME1, a.NAME1 AS PARTNERNAME FROM ORDERADDRESS o, ADDRESS a WHERE o.ORDERID = ? AND "
        "a.ADDRESSID = o.ADDRESSID ORDER BY o.ADDRESSID",
        {id});
    std::vector<int64_t> copied;
    for (; !copies.eof(); copies.moveNext()) {
        copied.push_back(copies.field("ADDRESSID").toInt64());
        EXPECT_EQ(copies.field("NAME1").toText(), copies.field("PARTNERNAME").toText());
    }
    // The copies come back in ADDRESSID order and must equal the first five addresses, with no
    // duplicates.
    EXPECT_EQ(copied, (std::vector<int64_t>(addresses.begin(), addresses.begin() + 5)));
    EXPECT_EQ(shop().db().query("SELECT COUNT(*) AS N FROM ORDERLINE WHERE ORDERID = ?", {id}).field("N").toInt32(), 5);
}

TEST_P(RequisitionHostTest, CurrencySymbolsProductItemsAndAddressesByName) {
    auto locale = Sls_GetComponent<ILocale>(kLocaleProgId);
    EXPECT_EQ(locale->GetCurrencySymbol(1033), "$");
    EXPECT_EQ(locale->GetCurrencySymbol(2057), "\u00A3");
    EXPECT_EQ(locale->GetCurrencySymbol(99999), "");
    EXPECT_EQ(locale->GetEuroSymbol(), "\u20AC");

    auto currency = Sls_GetComponent<ICurrency>(kCurrencyProgId);
    EXPECT_TRUE(currency->GetCurrencyAsDict("EUR").item("EURO").toBool());
    EXPECT_EQ(currency->GetCurrencyAsDict("USD").item("LOCALEID").toInt32(), 1033);

    auto products = Sls_GetComponent<IProduct>(kProductProgId);
    const Dictionary gear = products->GetProductItems(2);
    EXPECT_EQ(gear.item("PRODUCTDESCRIPTION").toText(), "Gear box 200");
    EXPECT_EQ(gear.item("CONTRACTCODE").toText(), "CT-2024-07");
    EXPECT_EQ(gear.item("NUMBER").toText(), "3");
    EXPECT_FALSE(products->GetProductItems(1).exists("CONTRACTCODE"));
    // An unknown product answers an empty dictionary rather than failing.
    EXPECT_TRUE(products->GetProductItems(99).empty());

    auto partners = Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId);
    // Known by NAME1 as well as by short description.
    EXPECT_EQ(partners->GetAddressIdByName(2, "Borealis Trading AS").toInt32(), 201);
    Dictionary unnamed;
    unnamed.add("1", "Cobalt Depot York");
    // Only key "1" is given, so NAME1 is set and also becomes the short description that the next
    // lookups find.
    const int32_t added = partners->AddNewAddressEx(3, unnamed);
    EXPECT_EQ(partners->GetAddressIdByName(3, "Cobalt Depot York").toInt32(), added);
    EXPECT_EQ(partners->GetAddress(added).field("SHORTDESCRIPTION").toText(), "Cobalt Depot York");
}

TEST_P(RequisitionHostTest, NewOrderIdsFollowTheHighestEvenWhenOthersArriveByAnotherWay) {
    auto basket = Sls_GetComponent<IBasket>(kBasketProgId);
    auto order = Sls_GetComponent<IOrder>(kOrderProgId);
    const auto submit = [&] {
        auto form = basket->CreateOrderForm("cwright", 3);
        order->SubmitOrderForm(*form);
        return form->values.item("ORDERID").toText();
    };
    const std::string first = submit();
    // substr(1) drops the leading letter of an id such as "W17", leaving its number.
    const int64_t number = std::stoll(first.substr(1));
    const auto id = [](int64_t n) { return "W" + std::to_string(n); };
    EXPECT_EQ(submit(), id(number + 1));
    // These rows arrive outside SubmitOrderForm; the next ids must follow the highest stored
    // number (number+1000), not a running counter.
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, 0)", {id(number + 2)});
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, 0)", {id(number + 1000)});
    EXPECT_EQ(submit(), id(number + 1001));
    EXPECT_EQ(submit(), id(number + 1002));
}

// The value-parametrized tests above run once for each shop parameter.
INSTANTIATE_SHOP_TEST(RequisitionHostTest);

}  // namespace
}  // namespace qel
