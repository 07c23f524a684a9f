/*
 * Tests the backend document functions with table-driven EDI cases and with XML that is parsed
 * again through pugixml. The confirmation tests create a file from empty text and then append to
 * it, checking that earlier entries stay and new ones follow. XML that is malformed, or that lacks
 * the confirmation message, is expected to raise Failure.
 */
#include "sim/backend/backend_documents.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "platform/failure.h"

namespace qel::sim {
namespace {

using Ids = std::vector<std::string>;

TEST(BackendDocuments, EdiExportYieldsTheOrderOfEveryEnvelopeRecordOnce) {
    struct Case {
        std::string content, separator;
        Ids expected;
    };
    // The cases cover two orders with other records between them, LF-only lines, an id in the last
    // field, a repeated order, records that only resemble an envelope, and empty content.
    const Case cases[] = {
        {"ENV,W1,RAZezud,WWW,ORDER,STD,\r\nHDR,W1,C1\r\nLIN,W1,1\r\nENV,W2,X,WWW,ORDER,,\r\nHDR,W2\r\n",
         ",",
         {"W1", "W2"}},
        {"ENV;A-7;x;WWW\nHDR;A-7\n", ";", {"A-7"}},
        {"ENV|W9\r\n", "|", {"W9"}},                              // id is the last field
        {"ENV,W1,x\r\nENV,W1,x\r\n", ",", {"W1"}},                // the same order twice
        {"HDR,ENV,W1\r\nENVX,W2\r\nLTX,W3,ENV,W3\r\n", ",", {}},  // only records that begin with ENV
        {"", ",", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orderIdsInEdiExport(c.content, c.separator), c.expected) << c.content;
}

TEST(BackendDocuments, XmlExportYieldsTheOrderIdOfEveryOrder) {
    const std::string document =
        "<?xml version=\"1.0\"?>\r\n"
        "<BizTalk xmlns=\"urn:schemas-biztalk-org:BizTalk/biztalk-0.81.xml\"><Body>"
        "<QelSalesOrders xmlns=\"urn:schemas-biztalk-org:norda-com/QelSalesOrders\">"
        "<Order><OrderHeader><order_id>W1</order_id></OrderHeader><OrderLines/></Order>"
        "<Order><OrderHeader><order_id>W2</order_id></OrderHeader><OrderLines/></Order>"
        "</QelSalesOrders></Body></BizTalk>";
    EXPECT_EQ(orderIdsInXmlExport(document), (Ids{"W1", "W2"}));
    // An element left unclosed does not parse.
    EXPECT_THROW(orderIdsInXmlExport("<BizTalk><Body>"), Failure);
}

TEST(BackendDocuments, EdiConfirmationsAreAppendedAsLines) {
    const std::vector<Confirmation> first{{"W1", "S00000001"}, {"W2", "S00000002"}};
    const std::string created = appendEdiConfirmations("", first, ";");
    EXPECT_EQ(created, "W1;S00000001\r\nW2;S00000002\r\n");
    // Appending keeps the created text unchanged and adds just the new line.
    EXPECT_EQ(appendEdiConfirmations(created, {{"W3", "S00000003"}}, ";"), created + "W3;S00000003\r\n");
    // A file whose last line has no line end gets one before the new lines.
    EXPECT_EQ(appendEdiConfirmations("W0;S0", {{"W3", "S3"}}, ";"), "W0;S0\r\nW3;S3\r\n");
}

TEST(BackendDocuments, XmlConfirmationsFormOneBizTalkDocument) {
    const std::string created = appendXmlConfirmations("", {{"W1", "S00000001"}});
    const std::string merged = appendXmlConfirmations(created, {{"W2", "S00000002"}});

    pugi::xml_document document;
    // The merged output is parsed again, so the checks test its structure rather than exact
    // formatting.
    ASSERT_TRUE(document.load_string(merged.c_str()));
    pugi::xml_node bizTalk = document.document_element();
    EXPECT_STREQ(bizTalk.name(), "BizTalk");
    EXPECT_STREQ(bizTalk.attribute("xmlns").value(), kBizTalkNamespace);
    pugi::xpath_node_set messages = document.select_nodes("BizTalk/Body/QelOrderConfirmation");
    // A single message element after the merge shows the append went into the existing document
    // instead of adding a second envelope.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages.first().node().attribute("xmlns").value(), kConfirmationNamespace);
    pugi::xpath_node_set orders = document.select_nodes("BizTalk/Body/QelOrderConfirmation/SalesOrder");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_STREQ(orders[0].node().child_value("WebOrderId"), "W1");
    EXPECT_STREQ(orders[0].node().child_value("SalesOrderNr"), "S00000001");
    EXPECT_STREQ(orders[1].node().child_value("WebOrderId"), "W2");
    EXPECT_STREQ(orders[1].node().child_value("SalesOrderNr"), "S00000002");

    // "<Other/>" parses but holds no QelOrderConfirmation.
    EXPECT_THROW(appendXmlConfirmations("<Other/>", {{"W3", "S3"}}), Failure);
}

}  // namespace
}  // namespace qel::sim
