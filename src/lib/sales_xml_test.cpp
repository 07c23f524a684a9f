/*
 * Checks the XML helpers against one TestShop on SQLite, shared by the whole suite. Its log is
 * cleared before each case, so log checks see only that case's entries. The cases cover the three
 * envelope outcomes, text on new elements, the failure texts, and the order of the address
 * dictionary.
 */
#include "lib/sales_xml.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "tests/support/test_shop.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

class SalesXmlTest : public ::testing::Test {
protected:
    // The shop is created once here and deleted in TearDownTestSuite, so every case shares its
    // log.
    static void SetUpTestSuite() { shop_ = new test::TestShop(test::DbKind::Sqlite); }
    static void TearDownTestSuite() {
        delete shop_;
        shop_ = nullptr;
    }
    void SetUp() override { shop_->clearLog(); }

    static bool contains(const std::string& text, const std::string& piece) {
        return text.find(piece) != std::string::npos;
    }

    static test::TestShop* shop_;
};
test::TestShop* SalesXmlTest::shop_ = nullptr;

TEST_F(SalesXmlTest, EmptyDocumentGetsTheWholeEnvelope) {
    XmlDocument doc;
    // In an empty document both the envelope and Body are created, and the returned node is the
    // one at BizTalk/Body/QelSalesOrders.
    XmlNode message = XML_BizTalk081Message(doc, "QelSalesOrders", "urn:orders");
    EXPECT_EQ(doc.xml(),
              "<BizTalk xmlns=\"urn:schemas-biztalk-org:BizTalk/biztalk-0.81.xml\"><Body>"
              "<QelSalesOrders xmlns=\"urn:orders\"/></Body></BizTalk>");
    EXPECT_EQ(message, doc.selectSingleNode("BizTalk/Body/QelSalesOrders"));
}

TEST_F(SalesXmlTest, ExistingBodyGetsOneMoreMessage) {
    XmlDocument doc;
    // The existing root keeps its own namespace "urn:b", and the new message follows First inside
    // Body.
    ASSERT_TRUE(doc.loadXml("<BizTalk xmlns='urn:b'><Body><First xmlns='urn:1'/></Body></BizTalk>"));
    XmlNode second = XML_BizTalk081Message(doc, "Second", "urn:2");
    EXPECT_EQ(
        doc.xml(),
        "<BizTalk xmlns=\"urn:b\"><Body><First xmlns=\"urn:1\"/><Second xmlns=\"urn:2\"/></Body></BizTalk>");
    EXPECT_EQ(second.name(), "Second");
}

TEST_F(SalesXmlTest, OtherRootIsRefused) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXml("<Envelope><Body/></Envelope>"));
    // Envelope/Body does not match BizTalk/Body, so the helper raises kBizTalkTagsMissing before
    // appending anything. The report carries ERROR, METHOD and DESC lines ending in "\r\n", leaves
    // one log entry at severity 0, and the document is unchanged.
    ErrorState failure = test::failureOf([&] { XML_BizTalk081Message(doc, "M", "urn:m"); });
    EXPECT_EQ(failure.Number, kBizTalkTagsMissing);
    EXPECT_TRUE(contains(failure.Description,
                         "ERROR 0x80040001\r\n METHOD: Lib_XML.XML_BizTalk081Message()\r\n DESC: "
                         "Mandatory Biztalk xml tags not found.\r\n"))
        << failure.Description;
    auto log = shop_->logEntries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["severity"], 0);
    EXPECT_EQ(doc.xml(), "<Envelope><Body/></Envelope>") << "a refused document is not changed";
}

TEST_F(SalesXmlTest, NewNodeSetsTextOnlyForAValue) {
    XmlDocument doc;
    XmlNode root = doc.root().appendElement("r");
    // No value and Null give empty elements, 5 becomes the text "5", and "&" is escaped as "&amp;"
    // when written out.
    XML_NewNode(doc, root, "none");
    XML_NewNode(doc, root, "null", Variant::null());
    XML_NewNode(doc, root, "five", 5);
    XML_NewNode(doc, root, "text", "a&b");
    EXPECT_EQ(doc.xml(), "<r><none/><null/><five>5</five><text>a&amp;b</text></r>");
}

TEST_F(SalesXmlTest, NewNodeFailureNamesTheElement) {
    XmlDocument doc;
    XmlNode nothing;
    // A default XmlNode is null, so appending to it fails and the info names the element.
    ErrorState failure = test::failureOf([&] { XML_NewNode(doc, nothing, "Order"); });
    EXPECT_NE(failure.Number, 0);
    EXPECT_TRUE(contains(failure.Description, " METHOD: Lib_XML.XML_NewNode()\r\n"));
    EXPECT_TRUE(contains(failure.Description, " INFO: Error creating XMLDom node: <Order>.\r\n"));
}

TEST_F(SalesXmlTest, ElementTextIsTheWholeStringValue) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXml("<r><a>one<b>two</b></a><e/></r>"));
    XmlNode root = doc.documentElement();
    // The text of "a" joins its own "one" with its child's "two". An empty element gives ""
    // without failing, while "missing" fails only through XML_GetElementText, whose method text is
    // just "Lib_XML".
    EXPECT_EQ(XML_GetElementText(root, "a"), "onetwo");
    EXPECT_EQ(XML_GetElementText(root, "e"), "");
    EXPECT_EQ(XML_GetNodeText(root, "a/b"), "two");
    EXPECT_EQ(XML_GetNodeText(root, "missing"), "");
    EXPECT_TRUE(shop_->logEntries().empty()) << "reading a missing node's text quietly is no failure";

    ErrorState failure = test::failureOf([&] { XML_GetElementText(root, "missing"); });
    EXPECT_NE(failure.Number, 0);
    EXPECT_TRUE(contains(failure.Description, " METHOD: Lib_XML\r\n"));
    EXPECT_TRUE(contains(failure.Description, " INFO: Error retrieving XMLDom element: <missing>.\r\n"));
}

TEST_F(SalesXmlTest, AddressDictionaryKeepsTheTableOrder) {
    XmlDocument doc;
    ASSERT_TRUE(
        doc.loadXml("<Address><SHORTDESCRIPTION>Main</SHORTDESCRIPTION><NAME1>Acme</NAME1><NAME2/>"
                    "<STREET1>1 Road</STREET1><STREET2/><CITY1>Town</CITY1><CITY2/>"
                    "<STATEPROVINCE>ST</STATEPROVINCE><ZIPCODE>12345</ZIPCODE>"
                    "<COUNTRYCODE>NL</COUNTRYCODE><PHONE>555</PHONE></Address>"));
    // SHORTDESCRIPTION comes first in the XML but last in the dictionary. FAX is absent and empty
    // elements have no text, so both give "".
    Dictionary address = XML_AddressToDictionary(doc.documentElement());
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, value] : address.entries()) entries.emplace_back(key, value.toText());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"1", "Acme"},
                                                                         {"2", ""},
                                                                         {"3", "1 Road"},
                                                                         {"4", ""},
                                                                         {"5", "Town"},
                                                                         {"6", ""},
                                                                         {"7", "ST"},
                                                                         {"8", "12345"},
                                                                         {"0", "NL"},
                                                                         {"9", "555"},
                                                                         {"10", ""},
                                                                         {"11", "Main"}}));
}

}  // namespace
}  // namespace qel
