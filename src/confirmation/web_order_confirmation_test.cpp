#include "confirmation/web_order_confirmation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/failure.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using test::DbKind;
using test::TestShop;
using Entries = std::vector<std::pair<std::string, std::string>>;

const std::string kRunMethod = "QelOrderProcess.WebOrderConfirmation.Run";

std::vector<nlohmann::json> entriesOf(const TestShop& shop, int severity) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : shop.logEntries())
        if (entry["severity"] == severity) found.push_back(entry);
    return found;
}

bool mentions(const nlohmann::json& entry, const std::string& piece) {
    return entry["text"].get<std::string>().find(piece) != std::string::npos;
}

// ----- The EDI reader: one table of files and the pairs they give ---------------------------

struct EdiCase {
    const char* name;
    std::string content;
    std::string separator;
    Entries expected;
};

class EdiReaderTest : public ::testing::TestWithParam<EdiCase> {
protected:
    static void SetUpTestSuite() { shop_ = new TestShop(DbKind::Sqlite); }
    static void TearDownTestSuite() {
        delete shop_;
        shop_ = nullptr;
    }
    static TestShop* shop_;
};
TestShop* EdiReaderTest::shop_ = nullptr;

TEST_P(EdiReaderTest, ReadsThePairs) {
    const EdiCase& c = GetParam();
    const std::string path = shop_->home() + "/edi-" + c.name + ".txt";
    test::writeFile(path, c.content);
    shop_->clearLog();
    WebOrderConfirmation confirmation;
    ConfirmationMap map = confirmation.ReadFromFile(path, c.separator);
    EXPECT_EQ(map.entries(), c.expected);
    EXPECT_TRUE(shop_->logEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EdiReaderTest,
    ::testing::Values(
        EdiCase{"plain", "W1;S1\nW2;S2\n", ";", {{"W1", "S1"}, {"W2", "S2"}}},
        EdiCase{"crlf_and_no_last_lf", "W1;S1\r\nW2;S2", ";", {{"W1", "S1"}, {"W2", "S2"}}},
        EdiCase{"separator_missing", "W1 S1\n\nheader line\n", ";", {}},
        EdiCase{"blank_key", ";S1\n   ;S2\nW3;S3\n", ";", {{"W3", "S3"}}},
        EdiCase{"key_and_separator_alone", "W1;\n", ";", {{"W1", ""}}},
        EdiCase{"letter_separator_other_case", "W1xS1\nW2XS2\n", "x", {{"W1", "S1"}, {"W2", "S2"}}},
        EdiCase{"blanks_kept", "W1 ;S1\n W2; S2 \n", ";", {{"W1 ", "S1"}, {" W2", " S2 "}}},
        EdiCase{"first_separator_splits", "W1;S1;extra\n", ";", {{"W1", "S1;extra"}}},
        EdiCase{"long_separator_keeps_its_tail", "W1::S1\n", "::", {{"W1", ":S1"}}},
        EdiCase{
            "lone_cr_ends_a_line", "W1;S1\rW2;S2\r\rW3;S3", ";", {{"W1", "S1"}, {"W2", "S2"}, {"W3", "S3"}}},
        EdiCase{
            "mixed_line_ends", "W1;S1\r\nW2;S2\rW3;S3\n", ";", {{"W1", "S1"}, {"W2", "S2"}, {"W3", "S3"}}},
        EdiCase{"keys_differ_by_case", "w1;S1\nW1;S2\n", ";", {{"w1", "S1"}, {"W1", "S2"}}}),
    [](const ::testing::TestParamInfo<EdiCase>& param) { return std::string(param.param.name); });

TEST(EdiReaderDuplicates, FirstPairWinsAndTheSecondIsLoggedOnce) {
    TestShop shop;
    const std::string path = shop.home() + "/dup.txt";
    test::writeFile(path, "W1;S1\nW2;S2\nW1;S9 \n");
    WebOrderConfirmation confirmation;
    ConfirmationMap map = confirmation.ReadFromFile(path, ";");
    EXPECT_EQ(map.entries(), (Entries{{"W1", "S1"}, {"W2", "S2"}}));
    auto errors = entriesOf(shop, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["source"], "ReadFromFile");
    EXPECT_TRUE(mentions(errors[0], " METHOD: ReadFromFile\r\n"));
    EXPECT_TRUE(mentions(
        errors[0], " INFO: Sales Order 'W1' has multiple occurences in the order acknowledgement file: " +
                       path + ". Backend order 'S9' is omitted.."));
}

// A file read in chunks: lines of every length and line end, many of them across the chunks'
// edges (a CR LF split between two chunks included), give the pairs, lines and source texts that
// splitting the whole text gives.
TEST(EdiReaderChunks, LinesAcrossChunkEdgesReadAsInOnePiece) {
    TestShop shop;
    const char* ends[] = {"\n", "\r\n", "\r"};
    std::string content;
    struct Line {
        size_t number;
        std::string text;
    };
    std::vector<Line> expected;
    size_t number = 0;
    for (int i = 0; content.size() < 5 * 65536; ++i) {
        std::string text =
            "K" + std::to_string(i) + ";" + std::string(static_cast<size_t>(i * 7919 % 9001), 'v');
        // Puts a CR LF right across the first chunk edge.
        if (content.size() < 65536 && content.size() + text.size() + 2 > 65536) {
            text.resize(65536 - 1 - content.size(), 'v');
            if (text.find(';') == std::string::npos) text.clear();
            content += text + "\r\n";
        } else {
            content += text + ends[i % 3];
        }
        ++number;
        if (!text.empty()) expected.push_back({number, text});
    }
    ASSERT_EQ(content.substr(65535, 2), "\r\n");
    const std::string path = shop.home() + "/chunks.txt";
    test::writeFile(path, content);

    const ConfirmationMap map = WebOrderConfirmation().ReadFromFile(path, ";");
    ASSERT_EQ(map.count(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const ConfirmationSource source = map.source(k);
        ASSERT_EQ(source.line, expected[k].number) << k;
        ASSERT_EQ(source.text, expected[k].text) << k;
        const size_t at = expected[k].text.find(';');
        ASSERT_EQ(map.key(k), expected[k].text.substr(0, at));
        ASSERT_EQ(map.item(k), expected[k].text.substr(at + 1));
    }
    EXPECT_TRUE(shop.logEntries().empty());
}

// ----- The whole import on both databases ----------------------------------------------------

class ConfirmationTest : public test::ShopTest {
protected:
    void addOrder(const std::string& id, OrderStatus status, const Variant& paymentMethod,
                  const Variant& url) {
        shop().db().execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, WEBPAYMENTMETHOD, ACKNOWLEDGEMENTURL) VALUES (?, "
            "?, ?, ?)",
            {Variant(id), Variant(toNumber(status)), paymentMethod, url});
    }
    Recordset header(const std::string& id) {
        return shop().db().query("SELECT ORDERSTATUS, SALESORDERNR FROM ORDERHEADER WHERE ORDERID = ?",
                                 {Variant(id)});
    }
    std::optional<OrderStatus> statusOf(const std::string& id) {
        return orderStatusOf(header(id).field("ORDERSTATUS"));
    }
    Variant salesOrderOf(const std::string& id) { return header(id).field("SALESORDERNR"); }

    std::string confirmationFile(const std::string& content, const std::string& name = "conf.txt") {
        std::filesystem::create_directories(shop().home() + "/in");
        const std::string path = shop().home() + "/in/" + name;
        test::writeFile(path, content);
        return path;
    }
    void run(const std::string& path, const std::string& messageType = "0",
             const std::string& separator = ";") {
        auto confirmation = Sls_GetComponent<WebOrderConfirmationOperations>(kWebOrderConfirmationProgId);
        ASSERT_TRUE(confirmation);
        Variant result =
            confirmation->Run("1", path, messageType, separator, "false", "", "", "", "", "", "");
        EXPECT_TRUE(result.isEmpty());
    }
    std::vector<nlohmann::json> errors() { return entriesOf(shop(), 0); }
    std::vector<nlohmann::json> notices() { return entriesOf(shop(), 2); }
};

TEST_P(ConfirmationTest, StatusFollowsPaymentMethodAndAcknowledgementAddress) {
    const Variant null = Variant::null();
    addOrder("CARD-URL", OrderStatus::Exported, kCreditCardPaymentMethod, "http://buyer.example/ack");
    addOrder("ACK", OrderStatus::Exported, 1, "http://buyer.example/ack");
    addOrder("EMPTY-URL", OrderStatus::Exported, 1, "");
    addOrder("NOTHING", OrderStatus::Exported, null, null);
    addOrder("DONE", OrderStatus::InFulfilment, kCreditCardPaymentMethod, null);
    const std::string path =
        confirmationFile("CARD-URL;100001\nACK;100002\nEMPTY-URL;100003\nNOTHING;100004\nDONE;100005\n");

    run(path);

    struct Expect {
        const char* id;
        OrderStatus status;
        Variant salesOrder;
    };
    for (const Expect& e : {Expect{"CARD-URL", OrderStatus::InFulfilment, "100001"},
                            Expect{"ACK", OrderStatus::AwaitingAcknowledgement, "100002"},
                            Expect{"EMPTY-URL", OrderStatus::Confirmed, "100003"},
                            Expect{"NOTHING", OrderStatus::Confirmed, "100004"},
                            Expect{"DONE", OrderStatus::InFulfilment, null}}) {
        EXPECT_EQ(statusOf(e.id), e.status) << e.id;
        EXPECT_EQ(salesOrderOf(e.id), e.salesOrder) << e.id;
    }
    EXPECT_TRUE(errors().empty()) << "an order past status 1 is found, so no 'not found' entry";
    EXPECT_FALSE(std::filesystem::exists(path)) << "a used file is removed";
    auto summary = notices();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["source"], "QelOrderProces.WebOrderConfirmation");
    EXPECT_TRUE(mentions(
        summary[0],
        " INFO: 5 order(s) confirmed and 0 acknowledged using the confirmation File '" + path + "'."));
}

TEST_P(ConfirmationTest, UnknownOrderIsLoggedAndTheOthersGoOn) {
    addOrder("W1", OrderStatus::Exported, 1, Variant::null());
    const std::string path = confirmationFile(" W1;200001\nNOPE;200002\nW1;200003\n");

    run(path);

    EXPECT_EQ(statusOf("W1"), OrderStatus::Confirmed);
    EXPECT_EQ(salesOrderOf("W1"), Variant("200003"));
    auto found = errors();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(mentions(found[0],
                         " METHOD: WebOrderConfirmation.UpdateDatabase: Order read from acknowledgement file "
                         "with ID  W1 not found in Ondrel database\r\n"))
        << "a leading blank is part of the order number";
    EXPECT_TRUE(mentions(found[1], "with ID NOPE not found in Ondrel database"));
    EXPECT_FALSE(mentions(found[1], " INFO: "));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_TRUE(mentions(notices()[0], "3 order(s) confirmed"));
}

TEST_P(ConfirmationTest, TrailingBlanksOfFixedLengthTextDoNotCount) {
    addOrder("W1", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    addOrder("W2", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    // "W1 " and "W1" are two keys of the file but the same order: the first one confirms it.
    run(confirmationFile("W1 ;300001   \nW1;300002\nW2;123456789\n"));
    EXPECT_EQ(statusOf("W1"), OrderStatus::InFulfilment);
    EXPECT_EQ(salesOrderOf("W1"), Variant("300001"));
    EXPECT_EQ(salesOrderOf("W2"), Variant("123456789"));
    EXPECT_TRUE(errors().empty());
}

// One bad line in the middle of a file: every other line is applied, the bad one is logged with
// its line number and kept in "<file>.rejected", appended run after run.
TEST_P(ConfirmationTest, BadLineIsKeptAsideAndEveryOtherLineApplies) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string badLine;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"overlong sales order number", "W2;1234567890",
         "the backend sales order number '1234567890' of order 'W2' is longer than 9 characters"},
        {"NUL byte in the order number", "W2\0X;400002"s, "the line holds a NUL byte"},
        {"NUL byte in the sales order number", "W2;4000\0"s, "the line holds a NUL byte"},
    };
    std::string keptSoFar;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shop().db().execute("DELETE FROM ORDERHEADER");
        for (const char* id : {"W1", "W2", "W3"}) addOrder(id, OrderStatus::Exported, 2, Variant::null());
        shop().clearLog();
        // CR LF, LF and a lone CR end the lines; the bad line is the third.
        const std::string path = confirmationFile("W1;400001\r\n\n" + c.badLine + "\rW3;400003\n");

        run(path);

        EXPECT_EQ(salesOrderOf("W1"), Variant("400001"));
        EXPECT_EQ(salesOrderOf("W3"), Variant("400003"));
        EXPECT_EQ(statusOf("W3"), OrderStatus::InFulfilment);
        EXPECT_EQ(statusOf("W2"), OrderStatus::Exported);
        EXPECT_TRUE(salesOrderOf("W2").isNull());
        EXPECT_FALSE(std::filesystem::exists(path)) << "the file is removed as after any import";
        keptSoFar += c.badLine + "\r\n";
        EXPECT_EQ(test::readFile(path + ".rejected"), keptSoFar) << "appended, never overwritten";
        auto found = errors();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["source"], "WebOrderConfirmation.UpdateDatabase");
        EXPECT_TRUE(mentions(found[0], "Line 3 of the confirmation file '" + path + "' is not applied (" +
                                           c.cause + "); the line is kept in '" + path + ".rejected'"))
            << found[0].dump();
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_TRUE(mentions(notices()[0], "3 order(s) confirmed"));
    }
}

TEST_P(ConfirmationTest, LoneCarriageReturnsEndLines) {
    for (const char* id : {"W1", "W2", "W3"}) addOrder(id, OrderStatus::Exported, 1, Variant::null());
    const std::string path = confirmationFile("W1;500001\rW2;500002\rW3;500003\r");
    run(path);
    EXPECT_EQ(salesOrderOf("W1"), Variant("500001"));
    EXPECT_EQ(salesOrderOf("W2"), Variant("500002"));
    EXPECT_EQ(salesOrderOf("W3"), Variant("500003"));
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(std::filesystem::exists(path + ".rejected"));
}

// Text the database itself refuses for one line (PostgreSQL takes UTF-8 only; SQLite stores the
// bytes and finds no such order) stops no other line.
TEST_P(ConfirmationTest, LineTheDatabaseRefusesIsKeptAside) {
    addOrder("W1", OrderStatus::Exported, 1, Variant::null());
    addOrder("W3", OrderStatus::Exported, 1, Variant::null());
    const std::string path = confirmationFile("W1;600001\nW\xE9;600002\nW3;600003\n");
    run(path);
    EXPECT_EQ(salesOrderOf("W1"), Variant("600001"));
    EXPECT_EQ(salesOrderOf("W3"), Variant("600003"));
    EXPECT_FALSE(std::filesystem::exists(path));
    auto found = errors();
    ASSERT_EQ(found.size(), 1u);
    if (GetParam() == DbKind::Postgres) {
        EXPECT_TRUE(mentions(found[0], "Line 2 of the confirmation file")) << found[0].dump();
        EXPECT_EQ(test::readFile(path + ".rejected"), "W\xE9;600002\r\n");
    } else {
        EXPECT_TRUE(mentions(found[0], "not found in Ondrel database")) << found[0].dump();
        EXPECT_FALSE(std::filesystem::exists(path + ".rejected"));
    }
}

// A failure that is not one line's (here the table is gone) still stops the import: the file
// stays for the next cycle and nothing is set aside.
TEST_P(ConfirmationTest, DatabaseFailureLeavesTheFile) {
    shop().db().execute("DROP TABLE ORDERHEADER");
    const std::string path = confirmationFile("W1;700001\nW2;700002\n");
    run(path);
    auto found = errors();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(mentions(found[0], " METHOD: WebOrderConfirmation.UpdateDatabase\r\n"));
    EXPECT_TRUE(mentions(found[1], " METHOD: " + kRunMethod + "\r\n"));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".rejected"));
    EXPECT_TRUE(notices().empty());
}

TEST_P(ConfirmationTest, MissingFileTouchesNothing) {
    shop().db().execute("DROP TABLE ORDERHEADER");  // any database access would now fail and log
    run(shop().home() + "/in/none.txt");
    EXPECT_TRUE(shop().logEntries().empty());
}

TEST_P(ConfirmationTest, FileWithoutPairsStaysAndTheDatabaseIsNotAsked) {
    shop().db().execute("DROP TABLE ORDERHEADER");
    const std::string path = confirmationFile("no separator here\n;S1\n");
    run(path);
    EXPECT_TRUE(shop().logEntries().empty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_P(ConfirmationTest, MessageTypeWithBlanksReadsEdi) {
    addOrder("W1", OrderStatus::Exported, 1, Variant::null());
    run(confirmationFile("W1;500001\n"), " 1");
    EXPECT_EQ(salesOrderOf("W1"), Variant("500001"));
    EXPECT_TRUE(errors().empty());
}

std::string confirmationXml(const std::string& salesOrders) {
    return "<?xml version=\"1.0\"?>\n<BizTalk "
           "xmlns=\"urn:schemas-biztalk-org:BizTalk/biztalk-0.81.xml\"><Body>"
           "<QelOrderConfirmation xmlns=\"urn:schemas-biztalk-org:norda-com/QelOrderConfirmation\">" +
           salesOrders + "</QelOrderConfirmation></Body></BizTalk>";
}

TEST_P(ConfirmationTest, XmlConfirmationsConfirmOrdersAndDropRepeats) {
    addOrder("W1", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    addOrder("W2", OrderStatus::Exported, 1, "http://buyer.example/ack");
    const std::string path = confirmationFile(
        confirmationXml(
            "<SalesOrder><WebOrderId>W1</WebOrderId><SalesOrderNr>600001</SalesOrderNr></SalesOrder>"
            "<SalesOrder><SalesOrderNr>600002</SalesOrderNr><WebOrderId>W2</WebOrderId></SalesOrder>"
            "<SalesOrder><WebOrderId>W1</WebOrderId><SalesOrderNr> 600009 </SalesOrderNr></SalesOrder>"),
        "conf.xml");

    run(path, "1");

    EXPECT_EQ(statusOf("W1"), OrderStatus::InFulfilment);
    EXPECT_EQ(salesOrderOf("W1"), Variant("600001"));
    EXPECT_EQ(statusOf("W2"), OrderStatus::AwaitingAcknowledgement);
    auto found = errors();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["source"], "ReadFromFile");
    EXPECT_TRUE(mentions(
        found[0], " INFO: Sales Order 'W1' is already part of the order acknowledgement file: " + path +
                      ". Backend order '600009' is omitted.."));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_TRUE(mentions(notices()[0], "2 order(s) confirmed"));
}

TEST_P(ConfirmationTest, XmlElementThatCannotBeAppliedIsKeptAside) {
    for (const char* id : {"W1", "W2", "W3"}) addOrder(id, OrderStatus::Exported, 2, Variant::null());
    const std::string bad =
        "<SalesOrder><WebOrderId>W2</WebOrderId><SalesOrderNr>1234567890</SalesOrderNr></SalesOrder>";
    const std::string path = confirmationFile(
        confirmationXml(
            "\n<SalesOrder><WebOrderId>W1</WebOrderId><SalesOrderNr>800001</SalesOrderNr></SalesOrder>\r\n" +
            bad +
            "\n<SalesOrder><WebOrderId>W3</WebOrderId><SalesOrderNr>800003</SalesOrderNr></SalesOrder>\n"),
        "conf.xml");

    run(path, "1");

    EXPECT_EQ(salesOrderOf("W1"), Variant("800001"));
    EXPECT_EQ(salesOrderOf("W3"), Variant("800003"));
    EXPECT_EQ(statusOf("W2"), OrderStatus::Exported);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(test::readFile(path + ".rejected"), bad + "\r\n");
    auto found = errors();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(mentions(found[0], "Line 4 of the confirmation file '" + path + "' is not applied"))
        << found[0].dump();
}

// A document far larger than the reader's window, read element by element, and the same
// document with a DOCTYPE (read as a whole): the element that cannot be applied is kept as the
// parser writes it, with its line, and every other element applies.
TEST_P(ConfirmationTest, LargeXmlKeepsItsBadElementWhicheverWayItIsRead) {
    const int count = 3000, bad = 2000;
    std::string elements;
    {
        Transaction transaction(shop().db());
        for (int i = 0; i < count; ++i) {
            const std::string id = "W" + std::to_string(i);
            addOrder(id, OrderStatus::Exported, 1, Variant::null());
            elements += i == bad
                            ? "<SalesOrder  no='2000'><!-- checked --><WebOrderId>" + id +
                                  "</WebOrderId>\r\n<SalesOrderNr>1234567890</SalesOrderNr></SalesOrder>\r\n"
                            : "<SalesOrder><WebOrderId>" + id + "</WebOrderId><SalesOrderNr>" +
                                  std::to_string(900000 + i) + "</SalesOrderNr></SalesOrder>\r\n";
        }
        transaction.commit();
    }
    const std::string body = "<BizTalk><Body><QelOrderConfirmation>\r\n" + elements +
                             "</QelOrderConfirmation></Body></BizTalk>\r\n";
    for (const std::string& prolog : {std::string("<?xml version=\"1.0\"?>\r\n"),
                                      std::string("<?xml version=\"1.0\"?><!DOCTYPE BizTalk>\r\n")}) {
        SCOPED_TRACE(prolog);
        shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 1, SALESORDERNR = NULL");
        shop().clearLog();
        const std::string path = confirmationFile(prolog + body, "large.xml");
        std::filesystem::remove(path + ".rejected");

        run(path, "1");

        EXPECT_EQ(salesOrderOf("W0"), Variant("900000"));
        EXPECT_EQ(salesOrderOf("W2999"), Variant("902999"));
        EXPECT_EQ(statusOf("W2000"), OrderStatus::Exported);
        EXPECT_EQ(
            test::readFile(path + ".rejected"),
            "<SalesOrder no=\"2000\"><WebOrderId>W2000</WebOrderId><SalesOrderNr>1234567890</SalesOrderNr>"
            "</SalesOrder>\r\n");
        auto found = errors();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(mentions(found[0], "Line 2003 of the confirmation file '" + path + "' is not applied"))
            << found[0].dump();
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_TRUE(mentions(notices()[0], "3000 order(s) confirmed"));
    }
}

TEST_P(ConfirmationTest, BrokenXmlIsLoggedTwiceAndTheFileStays) {
    addOrder("W1", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    struct Case {
        const char* content;
        const char* inner;
    };
    for (const Case& c :
         {Case{"<BizTalk><Body><QelOrderConfirmation><SalesOrder>", "XMLDom parser failure: "},
          Case{"<BizTalk><Body><QelOrderConfirmation>"
               "<SalesOrder><WebOrderId>W1</WebOrderId><SalesOrderNr>700001</SalesOrderNr></SalesOrder>"
               "<SalesOrder><WebOrderId>W2</WebOrderId></SalesOrder></QelOrderConfirmation></Body></BizTalk>",
               "has no SalesOrderNr"}}) {
        shop().clearLog();
        const std::string path = confirmationFile(c.content, "broken.xml");
        run(path, "1");
        auto found = errors();
        ASSERT_EQ(found.size(), 2u) << c.inner;
        EXPECT_TRUE(mentions(found[0], " METHOD: WebOrderConfirmation.ReadFromXmlFile()\r\n"));
        EXPECT_TRUE(mentions(found[0], c.inner));
        EXPECT_TRUE(mentions(found[1], " METHOD: " + kRunMethod + "\r\n"));
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(statusOf("W1"), OrderStatus::Exported) << "no order of a document that fails is confirmed";
    }
}

TEST_P(ConfirmationTest, XmlWithoutSalesOrdersIsAnEmptyMap) {
    const std::string path = confirmationFile(confirmationXml(""), "empty.xml");
    run(path, "1");
    EXPECT_TRUE(shop().logEntries().empty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

INSTANTIATE_SHOP_TEST(ConfirmationTest);

// ----- Large files, over FTP -----------------------------------------------------------------

TEST(ConfirmationVolume, MoreEntriesThanASixteenBitCounterHolds) {
    TestShop shop;
    const int count = 32770;
    std::string content;
    {
        Transaction transaction(shop.db());
        Command insert = shop.db().prepare("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, 1)");
        for (int i = 0; i < count; ++i) {
            const std::string id = "V" + std::to_string(i);
            insert.execute({Variant(id)});
            content += id + ";" + std::to_string(i) + "\n";
        }
        transaction.commit();
    }
    const std::string path = shop.home() + "/volume.txt";
    test::writeFile(path, content);

    WebOrderConfirmation confirmation;
    confirmation.Run("1", path, "0", ";", "false", "", "", "", "", "", "");

    Recordset done = shop.db().query("SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS = 6");
    EXPECT_EQ(done.field("N").toInt32(), count);
    Recordset last =
        shop.db().query("SELECT SALESORDERNR FROM ORDERHEADER WHERE ORDERID = ?", {Variant("V32769")});
    EXPECT_EQ(last.field("SALESORDERNR"), Variant("32769"));
    auto summary = entriesOf(shop, 2);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(mentions(summary[0], " INFO: 32770 order(s) confirmed"));
    EXPECT_TRUE(entriesOf(shop, 0).empty());
}

class ConfirmationFtpTest : public test::ShopTest {
protected:
    static void SetUpTestSuite() { server_ = new test::FtpServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void run(const std::string& remotePath) {
        WebOrderConfirmation confirmation;
        confirmation.Run("1", remotePath, "0", ";", "True", server_->host(), server_->port(), "", "",
                         server_->user(), server_->password());
    }
    std::string tempFolder() { return shop().home() + "/Ondrel/TempEdiFtp"; }
    void expectNoPasswordLogged() {
        for (const auto& entry : shop().logEntries())
            EXPECT_FALSE(mentions(entry, server_->password())) << entry.dump();
    }
    static test::FtpServer* server_;
};
test::FtpServer* ConfirmationFtpTest::server_ = nullptr;

TEST_P(ConfirmationFtpTest, DownloadsReadsAndRemovesTheRemoteFile) {
    shop().db().execute(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, WEBPAYMENTMETHOD) VALUES ('F1', 1, 2)");
    std::filesystem::create_directories(server_->root() + "/in");
    test::writeFile(server_->root() + "/in/ftpconf.txt", "F1;800001\r\n");

    run("/in/ftpconf.txt");

    Recordset header =
        shop().db().query("SELECT ORDERSTATUS, SALESORDERNR FROM ORDERHEADER WHERE ORDERID = 'F1'");
    EXPECT_EQ(orderStatusOf(header.field("ORDERSTATUS")), OrderStatus::InFulfilment);
    EXPECT_EQ(header.field("SALESORDERNR"), Variant("800001"));
    EXPECT_FALSE(std::filesystem::exists(server_->root() + "/in/ftpconf.txt"));
    EXPECT_FALSE(std::filesystem::exists(tempFolder() + "/ftpconf.txt")) << "the local copy is deleted";
    EXPECT_TRUE(entriesOf(shop(), 0).empty());
    expectNoPasswordLogged();
}

TEST_P(ConfirmationFtpTest, RejectedLinesStayInTheLocalFolder) {
    shop().db().execute(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, WEBPAYMENTMETHOD) VALUES ('F2', 1, 2)");
    std::filesystem::create_directories(server_->root() + "/in");
    test::writeFile(server_->root() + "/in/badconf.txt", "F9;1234567890\r\nF2;800002\r\n");

    run("/in/badconf.txt");

    EXPECT_EQ(
        shop().db().query("SELECT SALESORDERNR FROM ORDERHEADER WHERE ORDERID = 'F2'").field("SALESORDERNR"),
        Variant("800002"));
    EXPECT_FALSE(std::filesystem::exists(server_->root() + "/in/badconf.txt"));
    EXPECT_FALSE(std::filesystem::exists(tempFolder() + "/badconf.txt"));
    EXPECT_EQ(test::readFile(tempFolder() + "/badconf.txt.rejected"), "F9;1234567890\r\n");
    expectNoPasswordLogged();
}

TEST_P(ConfirmationFtpTest, FileWithoutPairsStaysRemoteButItsLocalCopyGoes) {
    std::filesystem::create_directories(server_->root() + "/in");
    test::writeFile(server_->root() + "/in/emptyconf.txt", "nothing useful\n");

    run("/in/emptyconf.txt");

    EXPECT_TRUE(std::filesystem::exists(server_->root() + "/in/emptyconf.txt"));
    EXPECT_FALSE(std::filesystem::exists(tempFolder() + "/emptyconf.txt"));
    EXPECT_TRUE(shop().logEntries().empty());
    std::filesystem::remove(server_->root() + "/in/emptyconf.txt");
}

TEST_P(ConfirmationFtpTest, RefusedLoginLeavesTheFileAndLogsNoPassword) {
    std::filesystem::create_directories(server_->root() + "/in");
    test::writeFile(server_->root() + "/in/refused.txt", "F1;800001\n");
    const std::string wrongPassword = "Wrong-pw-123";

    WebOrderConfirmation confirmation;
    confirmation.Run("1", "/in/refused.txt", "0", ";", "true", server_->host(), server_->port(), "", "",
                     server_->user(), wrongPassword);

    EXPECT_TRUE(std::filesystem::exists(server_->root() + "/in/refused.txt"));
    EXPECT_FALSE(shop().logEntries().empty()) << "the refused login is reported";
    for (const auto& entry : shop().logEntries())
        EXPECT_FALSE(mentions(entry, wrongPassword)) << entry.dump();
    std::filesystem::remove(server_->root() + "/in/refused.txt");
}

INSTANTIATE_SHOP_TEST(ConfirmationFtpTest);

}  // namespace
}  // namespace qel
