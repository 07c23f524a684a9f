// The reference host components against the sample shop, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include "lib/host/business_partner.h"
#include "lib/host/currency.h"
#include "lib/host/order.h"
#include "lib/host/order_export_file.h"
#include "lib/host/product.h"
#include "lib/host/sales_parameter.h"
#include "lib/host/selector.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// Runs every test once per database backend and loads the sample shop, which the tests rely on for
// rows such as order W1001 and partners 1 to 4.
class HostComponentsTest : public test::ShopTest {
protected:
    bool wantsSampleData() const override { return true; }
};

TEST_P(HostComponentsTest, OrderFormHoldsTheHeaderAndTheLinesInLineOrder) {
    auto order = Sls_GetComponent<IOrder>(kOrderProgId);
    auto form = order->LoadOrderForm("W1001");
    ASSERT_FALSE(form->header.isEmpty());
    EXPECT_EQ(form->header.field("BUSINESSPARTNERID").toInt32(), 1);
    EXPECT_EQ(form->header.field("WEBPAYMENTMETHOD").toInt32(), 2);
    EXPECT_GT(form->header.field("HEADERTEXT").toText().size(), 60u);
    std::vector<int> lineNumbers;
    for (Recordset lines = form->lines.clone(); !lines.eof(); lines.moveNext()) {
        lineNumbers.push_back(lines.field("LINENR").toInt32());
    }
    // The numbers are not contiguous, so this checks the order of the lines and not a count.
    EXPECT_EQ(lineNumbers, (std::vector<int>{1, 2, 5}));

    // An unknown order id gives an empty header, not a failure.
    EXPECT_TRUE(order->LoadOrderForm("NO-SUCH")->header.isEmpty());
}

TEST_P(HostComponentsTest, OrderAddressIsFoundByAddressAndOrder) {
    auto order = Sls_GetComponent<IOrder>(kOrderProgId);
    Recordset shipping = order->GetOrderAddress(102, "W1001");
    ASSERT_FALSE(shipping.isEmpty());
    EXPECT_EQ(shipping.field("COUNTRYCODE").toText(), "NL");
    // The address id may also be given as text.
    EXPECT_EQ(order->GetOrderAddress(Variant("103"), "W1001").field("CITY1").toText(), "Berlin");
    // Address 103 exists, as the line above shows, but is tied to a different order, so the lookup
    // must match both.
    EXPECT_TRUE(order->GetOrderAddress(103, "W1003").isEmpty());  // not an address of that order
    EXPECT_TRUE(order->GetOrderAddress(Variant::null(), "W1001").isEmpty());
}

TEST_P(HostComponentsTest, SubmittedFormBecomesANewWebOrderWithoutCardData) {
    // There is no ORDERID column: SubmitOrderForm writes the new id back into form.values.
    Recordset header(std::vector<std::string>{"BUSINESSPARTNERID", "USERID", "CURRENCYCODE",
                                              "CUSTOMERPONUMBER", "ACKNOWLEDGEMENTURL", "CCNUMBER"});
    header.addRow({3, "cwright", "EUR", "REQ-9", "http://127.0.0.1/ack", "4111111111111111"});
    Recordset lines(std::vector<std::string>{"PARTNUMBER", "PRODUCTUNITCODE", "PRODUCTPRICE", "QUANTITY",
                                             "DISCOUNTAMOUNT", "LINEAMOUNT"});
    // The numbers agree with each other: 2 × 45.5 = 91, less the discount of 1.0, gives the line
    // amount 90. The price is passed as text and read back as a number.
    lines.addRow({"GEAR-200", "PCE", "45.5", 2, 1.0, 90.0});
    OrderForm form{header, lines, {}};
    Sls_GetComponent<IOrder>(kOrderProgId)->SubmitOrderForm(form);

    ASSERT_TRUE(form.values.exists("ORDERID"));
    const std::string id = form.values.item("ORDERID").toText();
    EXPECT_EQ(id, "W4005");  // after the highest sample order
    Recordset stored = shop().db().query(
        "SELECT h.ORDERSTATUS, h.CUSTOMERPONR, h.ORDERDATE, l.LINENR, l.LINESTATUS, l.PRICE, l.UNITCODE, "
        "l.AMOUNT "
        "FROM ORDERHEADER h, ORDERLINE l WHERE h.ORDERID = l.ORDERID AND h.ORDERID = ?",
        {id});
    // The join gives one row per stored line, so a single row means exactly one line was written.
    ASSERT_EQ(stored.recordCount(), 1u);
    EXPECT_EQ(orderStatusOf(stored.field("ORDERSTATUS")), OrderStatus::New);
    EXPECT_EQ(stored.field("CUSTOMERPONR").toText(), "REQ-9");
    EXPECT_FALSE(stored.field("ORDERDATE").isNull());
    EXPECT_EQ(stored.field("LINENR").toInt32(), 1);
    EXPECT_EQ(lineStatusOf(stored.field("LINESTATUS")), LineStatus::AwaitingAllocation);
    EXPECT_DOUBLE_EQ(stored.field("PRICE").toDouble(), 45.5);
    EXPECT_EQ(stored.field("UNITCODE").toText(), "PCE");
    EXPECT_DOUBLE_EQ(stored.field("AMOUNT").toDouble(), 90.0);
}

TEST_P(HostComponentsTest, AFailingLineLeavesNoPartOfTheOrder) {
    Recordset header(std::vector<std::string>{"ORDERID", "BUSINESSPARTNERID"});
    header.addRow({"W2000", 1});
    Recordset lines(std::vector<std::string>{"LINENR", "PARTNUMBER"});
    lines.addRow({1, "WID-100"});
    lines.addRow({1, "GEAR-200"});  // the same line number twice
    OrderForm form{header, lines, {}};
    // The duplicate line number fails on the second line, after the header could already have been
    // written.
    EXPECT_THROW(Sls_GetComponent<IOrder>(kOrderProgId)->SubmitOrderForm(form), Failure);
    // An empty result shows the header write was undone along with the failed line.
    EXPECT_TRUE(shop().db().query("SELECT ORDERID FROM ORDERHEADER WHERE ORDERID = ?", {"W2000"}).isEmpty());
}

TEST_P(HostComponentsTest, BackendSalesOrderRequestIsRecordedAndLogged) {
    // The BIS id goes in as text and is read back from the table as the integer 2.
    Sls_GetComponent<IOrder>(kOrderProgId)->CreateSOatBackend(Variant("2"));
    EXPECT_EQ(shop().db().query("SELECT BISID FROM BACKENDSOREQUEST").field("BISID").toInt32(), 2);
    const auto entries = shop().logEntries();
    ASSERT_FALSE(entries.empty());
    // Severity 2 is what the log component names INFO.
    EXPECT_EQ(entries.back()["severity"], 2);
    EXPECT_NE(entries.back()["text"].get<std::string>().find("BISID 2"), std::string::npos);
}

TEST_P(HostComponentsTest, SalesParametersAndExportDefinitions) {
    auto parameters = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId);
    EXPECT_EQ(parameters->GetParameterValue("FreightPartNumber").toText(), "FRT-001");
    EXPECT_EQ(parameters->GetParameterValue("Authorization Hard Expiration").toInt16(), 168);
    // An unknown parameter gives null instead of raising.
    EXPECT_TRUE(parameters->GetParameterValue("No such parameter").isNull());

    Recordset instances = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId)->GetAllInstances();
    ASSERT_EQ(instances.recordCount(), 3u);
    // Each column is checked by name, so a missing one shows up by name in the failure output.
    for (const char* column :
         {"FILENAME", "EXPORTMESSAGETYPE", "CONFIRMATIONFILENAME", "CONFIRMATIONMESSAGETYPE",
          "USEEDISEMAPHORE", "EDIFIELDSEPARATOR", "EDIESCAPESEPARATOR", "USEFTP", "SYSTEM", "SYSTEMPORT",
          "PROXYSERVER", "PROXYPORT", "LOGIN", "PASSWORD", "BISID"}) {
        EXPECT_TRUE(instances.hasField(column)) << column;
    }
    EXPECT_EQ(instances.field("EDIESCAPESEPARATOR").toText(), "'");
}

TEST_P(HostComponentsTest, SelectorChoosesThePartnersBackendWithItsProperties) {
    auto selector = Sls_GetComponent<ISelector>(kSelectorProgId);
    Dictionary keys;
    keys.add("BPID", 1);
    // The rule maps business partner 1 to BIS 1 and returns that backend's properties as well.
    auto kx4 = selector->SelectBackendByRule("BusinessPartner", keys);
    EXPECT_EQ(kx4->BISID, 1);
    EXPECT_EQ(kx4->BackendProperties.item("alignment").toText(), "Left");
    EXPECT_EQ(kx4->BackendProperties.item("itemsegmentationmask").toText(), "*****");

    // A partner id given as text resolves just like an integer one.
    keys.set("BPID", "2");
    auto kx5 = selector->SelectBackendByRule("BusinessPartner", keys);
    EXPECT_EQ(kx5->BISID, 2);
    EXPECT_FALSE(kx5->BackendProperties.exists("alignment"));

    keys.set("BPID", 99);
    // A partner that no rule covers raises instead of returning nothing.
    EXPECT_THROW(selector->SelectBackendByRule("BusinessPartner", keys), Failure);

    const Dictionary entries = selector->GetRuleEntries("BusinessPartner");
    EXPECT_EQ(entries.count(), 6u);
    // Entries are keyed by partner id as text, each mapping to a BIS id.
    EXPECT_EQ(entries.item("2").toInt32(), 2);

    // SelectBackend takes a BIS id directly; an unknown id (9) raises.
    EXPECT_EQ(selector->SelectBackend(2)->BackendType, "kx5 Norda 5");
    EXPECT_THROW(selector->SelectBackend(9), Failure);
}

TEST_P(HostComponentsTest, BusinessPartnerLookups) {
    auto partners = Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId);
    EXPECT_EQ(partners->GetPostalAddressID(1).toInt32(), 101);
    EXPECT_EQ(partners->GetShippingAddressID(1).toInt32(), 102);
    // A partner with no shipping address gives null, as do the other failed lookups below.
    EXPECT_TRUE(partners->GetShippingAddressID(42).isNull());
    EXPECT_EQ(partners->GetBISAddressCodeFromAddressID(201).toText(), "BORE-POST-001");
    EXPECT_TRUE(partners->GetBISAddressCodeFromAddressID(301).isNull());
    EXPECT_EQ(partners->GetAddressIdByName(1, "Site Berlin").toInt32(), 103);
    // Lookup by name is limited to one partner: the same name under partner 2 is not found.
    EXPECT_TRUE(partners->GetAddressIdByName(2, "Site Berlin").isNull());
    EXPECT_EQ(partners->GetCustomerCarrier(2).toText(), "UPS");
    EXPECT_EQ(partners->GetBusinessPartnerName(4).toText(), "Ondrel Supplies");
    EXPECT_TRUE(partners->GetOrderRequestUrl(2).isNull());
    EXPECT_EQ(partners->GetAddress(102).field("STREET2").toText(), "Dock 4");
    EXPECT_TRUE(partners->GetAddress(Variant::null()).isEmpty());
}

TEST_P(HostComponentsTest, NewAddressTakesColumnNamesOrAddressDictionaryKeys) {
    auto partners = Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId);
    Dictionary fromXml;
    // The keys are numeric codes, not column names: "5" ends up in CITY1, "0" in COUNTRYCODE, and
    // "11" in the name that GetAddressIdByName searches.
    fromXml.add("1", "Cobalt Retail Ltd");
    fromXml.add("5", "York");
    fromXml.add("0", "GB");
    fromXml.add("11", "Store York");
    const int32_t first = partners->AddNewAddressEx(3, fromXml);
    Dictionary byColumn;
    byColumn.add("SHORTDESCRIPTION", "Store Hull");
    const int32_t second = partners->AddNewAddressEx(3, byColumn);
    // Address ids are handed out one after another for new addresses.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(partners->GetAddressIdByName(3, "Store York").toInt32(), first);
    Recordset address = partners->GetAddress(first);
    EXPECT_EQ(address.field("CITY1").toText(), "York");
    EXPECT_EQ(address.field("COUNTRYCODE").toText(), "GB");

    Dictionary unknown;
    unknown.add("COLOUR", "red");
    // A key that is neither a column nor a known code raises.
    EXPECT_THROW(partners->AddNewAddressEx(3, unknown), Failure);
}

TEST_P(HostComponentsTest, CurrenciesAndProducts) {
    auto currency = Sls_GetComponent<ICurrency>(kCurrencyProgId);
    // Decimals reads the currency chosen by GetCurrency, so calling it before any choice raises.
    EXPECT_THROW(currency->Decimals(), Failure);
    ASSERT_TRUE(currency->GetCurrency("JPY"));
    // JPY is stored with no decimal places.
    EXPECT_EQ(currency->Decimals(), 0);
    EXPECT_FALSE(currency->GetCurrency("XXX"));
    const Dictionary euro = currency->GetCurrencyAsDict("EUR");
    EXPECT_EQ(euro.item("DECIMALS").toInt32(), 2);
    EXPECT_TRUE(euro.item("ISEURO").toBool());
    EXPECT_FALSE(currency->GetCurrencyAsDict("USD").item("ISEURO").toBool());
    // An unknown currency code gives an empty dictionary, while GetCurrency returns false for it.
    EXPECT_TRUE(currency->GetCurrencyAsDict("XXX").empty());

    auto products = Sls_GetComponent<IProduct>(kProductProgId);
    EXPECT_EQ(products->getProductIDFromPartNum("GEAR-200"), 2);
    // An unknown part number gives -1 instead of raising.
    EXPECT_EQ(products->getProductIDFromPartNum("NOPE"), -1);
    const auto cabinet = products->GetProduct(3);
    ASSERT_EQ(cabinet.size(), 6u);
    // GetProduct returns the product as six values; index 4 holds its description.
    EXPECT_EQ(cabinet[4].toText(), "Cabinet, configurable");
    EXPECT_TRUE(products->GetProduct(99).empty());
}

// Creates the database-parameterized runs for every TEST_P above.
INSTANTIATE_SHOP_TEST(HostComponentsTest);

}  // namespace
}  // namespace qel
