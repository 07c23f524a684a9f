#include "confirmation/web_order_confirmation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "confirmation/confirmation_report.h"
#include "lib/export_file_definition.h"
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

// The method name that Run's own failure entries carry after " METHOD: ", as the database-failure
// and broken-XML tests check.
const std::string kRunMethod = "QelOrderProcess.WebOrderConfirmation.Run";

// Filters the shop's log on its severity field, keeping the log's order; the tests pass 0 for
// errors and 2 for summary notices.
std::vector<nlohmann::json> entriesOf(const TestShop& shop, int severity) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : shop.logEntries())
        if (entry["severity"] == severity) found.push_back(entry);
    return found;
}

// A substring check on the entry's "text" field; nlohmann's get throws if that field is not a
// string, which fails the test instead of silently not matching.
bool mentions(const nlohmann::json& entry, const std::string& piece) {
    return entry["text"].get<std::string>().find(piece) != std::string::npos;
}

// ----- The EDI reader: one table of files and the pairs they give ---------------------------

struct EdiCase {
    // Doubles as the file name suffix and as the parameterised test's name, so it may hold only
    // characters gtest accepts in a name.
    const char* name;
    std::string content;
    std::string separator;
    // The pairs in the order map.entries() lists them; lines the reader rejects appear in neither
    // this list nor the log.
    Entries expected;
};

// One SQLite shop serves every case of the table, created once for the suite; each case writes its
// own file and clears the log first, so its empty-log check sees only its own read.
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

// A fresh component reads each case's file; rejected lines (no separator, a blank key) must not
// log at read time, because they are logged only when they are kept aside after an import.
TEST_P(EdiReaderTest, ReadsThePairs) {
    const EdiCase& c = GetParam();
    // A file per case, named after the case, so that no case reads another's content.
    const std::string path = shop_->home() + "/edi-" + c.name + ".txt";
    test::writeFile(path, c.content);
    shop_->clearLog();
    WebOrderConfirmation confirmation;
    ConfirmationMap map = confirmation.ReadFromFile(path, c.separator);
    EXPECT_EQ(map.entries(), c.expected);
    EXPECT_TRUE(shop_->logEntries().empty());
}

// Notable cases: a key of blanks alone is rejected but "W1;" still gives a pair with an empty
// sales order number (refused later by the update, not by the reader); "::" as separator leaves
// ":S1" because only the separator's first character is removed; 'X' splits on 'x' because case is
// ignored; blanks around either part are kept; an empty line between two CRs gives no pair; and
// keys differing only in case are two keys.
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
    // Only this one error entry: the repeat does not also produce a kept-aside entry at read time.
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
    // Builds a file larger than five 64 KiB chunks whose lines cross chunk edges, then checks that
    // every entry's line number, source text, key and item match a plain split of the text.
    TestShop shop;
    // Line ends cycle by i: LF, CR LF, lone CR, so every kind of end meets the chunk edges.
    const char* ends[] = {"\n", "\r\n", "\r"};
    std::string content;
    struct Line {
        size_t number;
        std::string text;
    };
    std::vector<Line> expected;
    size_t number = 0;
    // Line lengths come from i * 7919 % 9001, giving between 0 and 9000 'v's after "K<i>;", so
    // lines land at many different offsets against the edges; the loop stops once the content
    // reaches five chunks.
    for (int i = 0; content.size() < 5 * 65536; ++i) {
        std::string text =
            "K" + std::to_string(i) + ";" + std::string(static_cast<size_t>(i * 7919 % 9001), 'v');
        // Puts a CR LF right across the first chunk edge.
        if (content.size() < 65536 && content.size() + text.size() + 2 > 65536) {
            // Shortens the line to end at offset 65534, so its CR is at 65535 and its LF at 65536,
            // the first byte of the second chunk; the guard makes this happen once, for the line
            // that would have crossed the edge.
            text.resize(65536 - 1 - content.size(), 'v');
            // If shortening cut away the separator, the line is emptied: it then ends up as a
            // blank line that gives no pair, instead of an expected entry with no ';'.
            if (text.find(';') == std::string::npos) text.clear();
            content += text + "\r\n";
        } else {
            content += text + ends[i % 3];
        }
        // Every line end counts, empty lines included, so number tracks the file's line numbers
        // while only lines with text are expected as entries.
        ++number;
        if (!text.empty()) expected.push_back({number, text});
    }
    // Guards the construction itself: the CR LF must straddle the first edge or the test proves
    // nothing about a split line end.
    ASSERT_EQ(content.substr(65535, 2), "\r\n");
    const std::string path = shop.home() + "/chunks.txt";
    test::writeFile(path, content);

    const ConfirmationMap map = WebOrderConfirmation().ReadFromFile(path, ";");
    // Each line holds a unique key "K<i>", so nothing is dropped as a repeat and the count must
    // match exactly.
    ASSERT_EQ(map.count(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const ConfirmationSource source = map.source(k);
        ASSERT_EQ(source.line, expected[k].number) << k;
        ASSERT_EQ(source.text, expected[k].text) << k;
        const size_t at = expected[k].text.find(';');
        // Key and item are the text split at its first ';', which is always the one after "K<i>"
        // since the filler holds only 'v'.
        ASSERT_EQ(map.key(k), expected[k].text.substr(0, at));
        ASSERT_EQ(map.item(k), expected[k].text.substr(at + 1));
    }
    EXPECT_TRUE(shop.logEntries().empty());
}

// ----- The whole import on both databases ----------------------------------------------------

class ConfirmationTest : public test::ShopTest {
protected:
    // The status is stored as its number; paymentMethod and url may be null Variants so that a
    // test can seed orders with no payment method or no acknowledgement address.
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
    // Empty when the stored status maps to no OrderStatus, or presumably when no row is found, so
    // a comparison then fails instead of throwing.
    std::optional<OrderStatus> statusOf(const std::string& id) {
        return orderStatusOf(header(id).field("ORDERSTATUS"));
    }
    Variant salesOrderOf(const std::string& id) { return header(id).field("SALESORDERNR"); }

    // Files go under "<home>/in", so each one's ".rejected" file is created beside it in that
    // folder.
    std::string confirmationFile(const std::string& content, const std::string& name = "conf.txt") {
        std::filesystem::create_directories(shop().home() + "/in");
        const std::string path = shop().home() + "/in/" + name;
        test::writeFile(path, content);
        return path;
    }
    // Goes through the registry by ProgID as the host does, with bisid "1", useFtp "false" and
    // empty FTP settings; the empty-Variant check holds even when the import failed, since Run
    // logs instead of raising.
    void run(const std::string& path, const std::string& messageType = "0",
             const std::string& separator = ";") {
        auto confirmation = Sls_GetComponent<WebOrderConfirmationOperations>(kWebOrderConfirmationProgId);
        ASSERT_TRUE(confirmation);
        Variant result =
            confirmation->Run("1", path, messageType, separator, "false", "", "", "", "", "", "");
        EXPECT_TRUE(result.isEmpty());
    }
    // Severity 0: per-line rejections, not-found orders and failures of Run and its steps.
    std::vector<nlohmann::json> errors() { return entriesOf(shop(), 0); }
    // Severity 2: the one summary notice an applied file gets.
    std::vector<nlohmann::json> notices() { return entriesOf(shop(), 2); }
};

// Each order shows one rule: the credit-card method wins over an acknowledgement address, an empty
// address counts as none, nulls lead to Confirmed, and an order already InFulfilment is past its
// confirmation.
TEST_P(ConfirmationTest, StatusFollowsPaymentMethodAndAcknowledgementAddress) {
    const Variant null = Variant::null();
    addOrder("CARD-URL", OrderStatus::Exported, kCreditCardPaymentMethod, "http://buyer.example/ack");
    addOrder("ACK", OrderStatus::Exported, 1, "http://buyer.example/ack");
    addOrder("EMPTY-URL", OrderStatus::Exported, 1, "");
    addOrder("NOTHING", OrderStatus::Exported, null, null);
    addOrder("DONE", OrderStatus::InFulfilment, kCreditCardPaymentMethod, null);
    const std::string path =
        confirmationFile("CARD-URL;100001\nACK;100002\nEMPTY-URL;100003\nNOTHING;100004\nDONE;100005\n");

    // DONE has no sales order number yet, so its line is not taken as a re-read of an earlier run
    // and is kept aside.
    run(path);

    struct Expect {
        const char* id;
        OrderStatus status;
        Variant salesOrder;
    };
    // DONE keeps a null sales order number: a kept-aside line changes nothing on its order.
    for (const Expect& e : {Expect{"CARD-URL", OrderStatus::InFulfilment, "100001"},
                            Expect{"ACK", OrderStatus::AwaitingAcknowledgement, "100002"},
                            Expect{"EMPTY-URL", OrderStatus::Confirmed, "100003"},
                            Expect{"NOTHING", OrderStatus::Confirmed, "100004"},
                            Expect{"DONE", OrderStatus::InFulfilment, null}}) {
        EXPECT_EQ(statusOf(e.id), e.status) << e.id;
        EXPECT_EQ(salesOrderOf(e.id), e.salesOrder) << e.id;
    }
    // DONE is found (no "not found" entry) but is past its confirmation: its line is kept aside.
    auto found = errors();
    // Only the kept-aside entry for DONE: the order exists, so no "not found" entry is logged for
    // it.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(mentions(found[0], "Line 5 of the confirmation file '" + path +
                                       "' is not applied (order 'DONE' is at status 4 in-fulfilment, not "
                                       "waiting for its confirmation)"))
        << found[0].dump();
    // The rejected file holds the line as it was read, ended with CR LF although the file used LF.
    EXPECT_EQ(test::readFile(path + ".rejected"), "DONE;100005\r\n");
    // The file is removed although one line was not applied, because that line is now kept in the
    // rejected file.
    EXPECT_FALSE(std::filesystem::exists(path)) << "a used file is removed";
    // The summary counts the five pairs read, DONE included, not the four orders that moved.
    auto summary = notices();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["source"], "QelOrderProces.WebOrderConfirmation");
    EXPECT_TRUE(mentions(
        summary[0],
        " INFO: 5 order(s) confirmed and 0 acknowledged using the confirmation File '" + path + "'."));
}

// " W1" with its leading blank is another order number, one the shop does not have; the third line
// then confirms W1 itself.
TEST_P(ConfirmationTest, UnknownOrderIsLoggedAndTheOthersGoOn) {
    addOrder("W1", OrderStatus::Exported, 1, Variant::null());
    const std::string path = confirmationFile(" W1;200001\nNOPE;200002\nW1;200003\n");

    run(path);

    // W1 ends with the third line's number 200003; the first line never touched it.
    EXPECT_EQ(statusOf("W1"), OrderStatus::Confirmed);
    EXPECT_EQ(salesOrderOf("W1"), Variant("200003"));
    // Four entries: the two "not found" entries logged during the update come first, then the two
    // kept-aside entries logged while the lines are set aside.
    auto found = errors();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(mentions(found[0],
                         " METHOD: WebOrderConfirmation.UpdateDatabase: Order read from acknowledgement file "
                         "with ID  W1 not found in Ondrel database\r\n"))
        << "a leading blank is part of the order number";
    EXPECT_TRUE(mentions(found[1], "with ID NOPE not found in Ondrel database"));
    // A not-found entry carries no " INFO: " part, unlike the reader's duplicate entries.
    EXPECT_FALSE(mentions(found[1], " INFO: "));
    EXPECT_TRUE(mentions(found[2], "Line 1 of the confirmation file '" + path +
                                       "' is not applied (order ' W1' is not in the shop)"));
    EXPECT_TRUE(mentions(found[3], "Line 2 of the confirmation file"));
    EXPECT_EQ(test::readFile(path + ".rejected"), " W1;200001\r\nNOPE;200002\r\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(notices().size(), 1u);
    // Counts the three pairs read, not the one order that moved.
    EXPECT_TRUE(mentions(notices()[0], "3 order(s) confirmed"));
}

// The typed entry point reports what the import moved and the errors it logged, the same ones
// the log received, so that no caller has to read them back from the log.
TEST_P(ConfirmationTest, TheImportReportsTheOrdersItConfirmedAndTheErrorsItLogged) {
    // DONE already carries 100005 below, so its line in the file looks like a re-read after a
    // crash.
    addOrder("W1", OrderStatus::Exported, 1, Variant::null());
    addOrder("W2", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    addOrder("DONE", OrderStatus::InFulfilment, kCreditCardPaymentMethod, Variant::null());
    // With this number set, DONE's line is neither applied nor kept aside: it is the same
    // confirmation again.
    shop().db().execute("UPDATE ORDERHEADER SET SALESORDERNR = '100005' WHERE ORDERID = 'DONE'");
    ExportFileDefinition definition;
    definition.confirmationFileName = confirmationFile("W1;100001\nNOPE;100002\nW2;100003\nDONE;100005\n");
    definition.confirmationMessageType = "0";
    definition.ediFieldSeparator = ";";
    definition.ftp.useFtp = "false";

    WebOrderConfirmation confirmation;
    const StepReport report = confirmation.importConfirmations(definition);

    // moved counts only the orders whose status this run changed.
    EXPECT_EQ(report.moved, 2) << "W1 and W2; DONE was confirmed by an earlier run";
    // selected counts every pair the reader took, the unknown NOPE included.
    EXPECT_EQ(report.selected, 4);
    EXPECT_TRUE(report.stoppedBecause.empty());
    const auto logged = errors();
    // Both report lists run parallel to the log's error entries, entry for entry.
    ASSERT_EQ(report.loggedErrors.size(), logged.size());
    ASSERT_EQ(report.errors.size(), logged.size());
    for (size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(report.loggedErrors[i].text, logged[i].value("text", ""));
    // The first error is NOPE's not-found entry, logged during the update before the kept-aside
    // entries.
    EXPECT_NE(report.errors[0].find("not found in Ondrel database"), std::string::npos) << report.errors[0];

    // With the table gone the second import fails as a whole: nothing moves, the cause lands in
    // stoppedBecause and ok() is false.
    shop().db().execute("DROP TABLE ORDERHEADER");
    definition.confirmationFileName = confirmationFile("W3;100009\n");
    const StepReport failed = confirmation.importConfirmations(definition);
    EXPECT_EQ(failed.moved, 0);
    EXPECT_FALSE(failed.stoppedBecause.empty());
    EXPECT_FALSE(failed.ok());
}

// "W1 " and "W1" are separate keys of the file, yet the database finds the same order for both,
// since trailing blanks of fixed-length text do not count in its comparison.
TEST_P(ConfirmationTest, TrailingBlanksOfFixedLengthTextDoNotCount) {
    addOrder("W1", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    addOrder("W2", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    // "W1 " and "W1" are two keys of the file but the same order: the first one confirms it, the
    // second, naming another sales order, is kept aside; the same sales order again is no conflict.
    const std::string path = confirmationFile("W1 ;300001   \nW1;300002\nW2;123456789\nW2 ;123456789 \n");
    run(path);
    EXPECT_EQ(statusOf("W1"), OrderStatus::InFulfilment);
    EXPECT_EQ(salesOrderOf("W1"), Variant("300001"));
    // The second W2 line repeats 123456789 with a trailing blank; it counts as the same number, so
    // it is neither a conflict nor refused as over nine characters.
    EXPECT_EQ(salesOrderOf("W2"), Variant("123456789"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(test::readFile(path + ".rejected"), "W1;300002\r\n");
}

// One bad line in the middle of a file: every other line is applied, the bad one is logged with
// its line number and kept in "<file>.rejected", appended run after run.
TEST_P(ConfirmationTest, BadLineIsKeptAsideAndEveryOtherLineApplies) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string badLine;
        const char* cause;
        // The summary's count: 3 when the reader took the bad line as a pair and the update
        // refused it, 2 when the reader rejected it itself.
        int pairs = 3;  // pairs the reader took (the summary's count)
    };
    // The "s literal keeps the NUL bytes inside the line; the last three cases are those the
    // reader rejects (no separator, blank order number, a line of 1 MiB, more than the 65536-byte
    // limit the cause names).
    const std::vector<Case> cases = {
        {"overlong sales order number", "W2;1234567890",
         "the backend sales order number '1234567890' of order 'W2' is longer than 9 characters"},
        {"overlong order number", std::string(33, 'W') + ";400002", "is longer than 32 characters"},
        {"NUL byte in the order number", "W2\0X;400002"s, "the line holds a NUL byte"},
        {"NUL byte in the sales order number", "W2;4000\0"s, "the line holds a NUL byte"},
        {"order number not UTF-8", "W\xE9;400002", "the order number holds bytes that are not UTF-8 text"},
        {"sales order number not UTF-8", "W2;S\xFF\xFE" "77",
         "the backend sales order number of order 'W2' holds bytes that are not UTF-8 text"},
        {"empty sales order number", "W2; ", "the line has no backend sales order number for order 'W2'"},
        {"no separator", "W2 400002", "the line has no separator ';'", 2},
        {"empty order number", "  ;400002", "the line has no web order number before the separator", 2},
        {"a line of a megabyte", "W2;" + std::string(1 << 20, '4'), "bytes long, more than 65536", 2},
    };
    std::string keptSoFar;
    // Each case reuses the same file path, so its ".rejected" file carries every earlier case's
    // line as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shop().db().execute("DELETE FROM ORDERHEADER");
        // Payment method 2 sends W3 to InFulfilment, so it is taken as the credit-card method
        // here.
        for (const char* id : {"W1", "W2", "W3"}) addOrder(id, OrderStatus::Exported, 2, Variant::null());
        shop().clearLog();
        // CR LF, LF and a lone CR end the lines; the bad line is the third.
        const std::string path = confirmationFile("W1;400001\r\n\n" + c.badLine + "\rW3;400003\n");

        run(path);

        EXPECT_EQ(salesOrderOf("W1"), Variant("400001"));
        EXPECT_EQ(salesOrderOf("W3"), Variant("400003"));
        EXPECT_EQ(statusOf("W3"), OrderStatus::InFulfilment);
        // W2 stays untouched in every case, whichever step refused its line.
        EXPECT_EQ(statusOf("W2"), OrderStatus::Exported);
        EXPECT_TRUE(salesOrderOf("W2").isNull());
        EXPECT_FALSE(std::filesystem::exists(path)) << "the file is removed as after any import";
        // The expected content grows case by case because the ".rejected" file is appended to,
        // never rewritten.
        keptSoFar += c.badLine + "\r\n";
        EXPECT_EQ(test::readFile(path + ".rejected"), keptSoFar) << "appended, never overwritten";
        auto found = errors();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["source"], "WebOrderConfirmation.UpdateDatabase");
        EXPECT_TRUE(mentions(found[0], "Line 3 of the confirmation file '" + path + "' is not applied ("))
            << found[0].dump();
        EXPECT_TRUE(
            mentions(found[0], std::string(c.cause) + "); the line is kept in '" + path + ".rejected'"))
            << found[0].dump();
        ASSERT_EQ(notices().size(), 1u);
        // The summary's count comes from the pairs the reader took, which is why the three
        // reader-rejected cases show 2.
        EXPECT_TRUE(mentions(notices()[0], std::to_string(c.pairs) + " order(s) confirmed"));
    }
}

// Lone CRs alone, including one at the very end, split the three lines; the final CR gives no
// empty pair.
TEST_P(ConfirmationTest, LoneCarriageReturnsEndLines) {
    for (const char* id : {"W1", "W2", "W3"}) addOrder(id, OrderStatus::Exported, 1, Variant::null());
    const std::string path = confirmationFile("W1;500001\rW2;500002\rW3;500003\r");
    run(path);
    EXPECT_EQ(salesOrderOf("W1"), Variant("500001"));
    EXPECT_EQ(salesOrderOf("W2"), Variant("500002"));
    EXPECT_EQ(salesOrderOf("W3"), Variant("500003"));
    EXPECT_TRUE(errors().empty());
    // With nothing rejected, no ".rejected" file is created at all.
    EXPECT_FALSE(std::filesystem::exists(path + ".rejected"));
}

// A sales order number that is not UTF-8 text is never stored, on either database.
TEST_P(ConfirmationTest, BytesThatAreNotUtf8AreNeverStored) {
    addOrder("W1", OrderStatus::Exported, 1, Variant::null());
    addOrder("W2", OrderStatus::Exported, 1, Variant::null());
    // \x37\x37 spelled out keeps the two digits from being read into the \xFE escape.
    const std::string path = confirmationFile("W1;600001\nW2;S\xFF\xFE\x37\x37\n");
    run(path);
    EXPECT_EQ(salesOrderOf("W1"), Variant("600001"));
    EXPECT_TRUE(salesOrderOf("W2").isNull());
    EXPECT_EQ(statusOf("W2"), OrderStatus::Exported);
    // The kept line holds the raw bytes as they were read, not a converted form.
    EXPECT_EQ(test::readFile(path + ".rejected"), "W2;S\xFF\xFE\x37\x37\r\n");
    ASSERT_EQ(errors().size(), 1u);
}

// A failure that is not one line's (here the table is gone) still stops the import: the file
// stays for the next cycle and nothing is set aside.
TEST_P(ConfirmationTest, DatabaseFailureLeavesTheFile) {
    // With ORDERHEADER gone, the update's first database access fails: a failure of the whole
    // import, not one line's rejection.
    shop().db().execute("DROP TABLE ORDERHEADER");
    const std::string path = confirmationFile("W1;700001\nW2;700002\n");
    run(path);
    auto found = errors();
    // Logged twice, first by UpdateDatabase, then again by Run, which swallows the failure.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(mentions(found[0], " METHOD: WebOrderConfirmation.UpdateDatabase\r\n"));
    EXPECT_TRUE(mentions(found[1], " METHOD: " + kRunMethod + "\r\n"));
    // The file stays for the next cycle, and no line is set aside, since no line was judged.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".rejected"));
    EXPECT_TRUE(notices().empty());
}

TEST_P(ConfirmationTest, MissingFileTouchesNothing) {
    // A dropped table turns any database access into a logged error, so an empty log proves none
    // was tried.
    shop().db().execute("DROP TABLE ORDERHEADER");  // any database access would now fail and log
    std::filesystem::create_directories(shop().home() + "/in");
    // A missing file in an existing folder counts as "no file yet": no entry at all.
    run(shop().home() + "/in/none.txt");
    EXPECT_TRUE(shop().logEntries().empty());
}

// The table is dropped, so both runs below must get by without the database.
TEST_P(ConfirmationTest, FileWithoutPairsAsksNoDatabaseAndKeepsItsLinesAside) {
    shop().db().execute("DROP TABLE ORDERHEADER");
    // Only empty lines: nothing to apply or keep, the file stays.
    const std::string empty = confirmationFile("\n  \r\n", "empty.txt");
    // Blank lines give no pairs and no rejections, so nothing is logged and the file is left where
    // it is.
    run(empty);
    EXPECT_TRUE(shop().logEntries().empty());
    EXPECT_TRUE(std::filesystem::exists(empty));
    // Only lines that give no pair: they are kept aside and the file is used up.
    const std::string path = confirmationFile("no separator here\n;S1\n");
    // Both lines are rejected by the reader, so there is nothing to apply and the database is
    // never asked; the file is still used up because its lines are kept aside.
    run(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(test::readFile(path + ".rejected"), "no separator here\r\n;S1\r\n");
    // The two errors are the kept-aside entries; with no pairs applied there is no summary notice.
    EXPECT_EQ(errors().size(), 2u);
    EXPECT_TRUE(notices().empty());
}

// A confirmation folder that is missing or not a folder hides every confirmation: it is a
// failure, logged in one plain line, not "no file".
TEST_P(ConfirmationTest, WrongConfirmationFolderIsAFailure) {
    const std::string home = shop().home();
    test::writeFile(home + "/plainfile", "");
    // Two wrong folders: one missing, one a plain file standing where the folder should be.
    for (const auto& [file, cause] :
         {std::pair<std::string, std::string>{home + "/nowhere/conf.txt",
                                              "the confirmation folder " + home + "/nowhere does not exist"},
          {home + "/plainfile/conf.txt", "the confirmation folder " + home + "/plainfile is not a folder"}}) {
        shop().clearLog();
        // Drains reports left by earlier runs, so the count below sees only this run's.
        takeConfirmationReports();
        run(file);
        auto found = errors();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(mentions(found[0], " METHOD: " + kRunMethod + "\r\n"));
        EXPECT_TRUE(mentions(found[0], cause)) << found[0].dump();
        const auto reports = takeConfirmationReports();
        ASSERT_EQ(reports.size(), 1u);
        // The report's failure text carries the same cause as the log entry.
        EXPECT_NE(reports[0].failure.find(cause), std::string::npos) << reports[0].failure;
    }
}

// " 1" is not exactly "1", so the file is read as EDI lines.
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

// The third element repeats W1 with another number: it is dropped at read time and logged by the
// reader, then also kept aside as not applied.
TEST_P(ConfirmationTest, XmlConfirmationsConfirmOrdersAndDropRepeats) {
    addOrder("W1", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    addOrder("W2", OrderStatus::Exported, 1, "http://buyer.example/ack");
    // W2's element lists its children in the other order, which the reader accepts.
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
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["source"], "ReadFromFile");
    // The reader's entry shows '600009' without the blanks around it in the element.
    EXPECT_TRUE(mentions(
        found[0], " INFO: Sales Order 'W1' is already part of the order acknowledgement file: " + path +
                      ". Backend order '600009' is omitted.."));
    EXPECT_TRUE(mentions(found[1], "SalesOrder element 3: order 'W1' is confirmed by an earlier element"));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(notices().size(), 1u);
    // The repeated element is not counted: two pairs were read.
    EXPECT_TRUE(mentions(notices()[0], "2 order(s) confirmed"));
}

// Payment method 2 again; W2's element carries a ten-digit sales order number, which the update
// refuses.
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
    // The element is kept on one line as its text, ended with CR LF.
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
    // Enough elements for the document to exceed the reader's window; element 2000 carries an
    // over-long sales order number.
    const int count = 3000, bad = 2000;
    std::string elements;
    {
        // One transaction for all 3000 inserts.
        Transaction transaction(shop().db());
        for (int i = 0; i < count; ++i) {
            const std::string id = "W" + std::to_string(i);
            addOrder(id, OrderStatus::Exported, 1, Variant::null());
            // The bad element has a double space, a single-quoted attribute, a comment and a CR LF
            // inside, so the kept text below shows the parser's rewriting: one space, double
            // quotes, no comment and no inner line break.
            elements += i == bad
                            ? "<SalesOrder  no='2000'><!-- checked --><WebOrderId>" + id +
                                  "</WebOrderId>\r\n<SalesOrderNr>1234567890</SalesOrderNr></SalesOrder>\r\n"
                            : "<SalesOrder><WebOrderId>" + id + "</WebOrderId><SalesOrderNr>" +
                                  std::to_string(900000 + i) + "</SalesOrderNr></SalesOrder>\r\n";
        }
        transaction.commit();
    }
    // The body's first line holds the three opening tags, so element i sits on line i + 3
    // whichever prolog is used.
    const std::string body = "<BizTalk><Body><QelOrderConfirmation>\r\n" + elements +
                             "</QelOrderConfirmation></Body></BizTalk>\r\n";
    for (const std::string& prolog : {std::string("<?xml version=\"1.0\"?>\r\n"),
                                      std::string("<?xml version=\"1.0\"?><!DOCTYPE BizTalk>\r\n")}) {
        SCOPED_TRACE(prolog);
        // Resets every order to status 1 and no sales order number, so the second prolog's run
        // starts as the first did.
        shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 1, SALESORDERNR = NULL");
        shop().clearLog();
        const std::string path = confirmationFile(prolog + body, "large.xml");
        // Removes the earlier run's kept file so this one holds only this run's line.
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
        // The bad element is counted among the 3000 pairs read.
        EXPECT_TRUE(mentions(notices()[0], "3000 order(s) confirmed"));
    }
}

TEST_P(ConfirmationTest, BrokenXmlIsLoggedTwiceAndTheFileStays) {
    addOrder("W1", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    struct Case {
        const char* content;
        const char* inner;
    };
    // An unclosed element, and a document without its closing root tags; both fail to parse.
    for (const Case& c :
         {Case{"<BizTalk><Body><QelOrderConfirmation><SalesOrder>", "XMLDom parser failure: "},
          Case{"<BizTalk><Body><QelOrderConfirmation><SalesOrder><WebOrderId>W1</WebOrderId>"
               "<SalesOrderNr>700001</SalesOrderNr></SalesOrder></QelOrderConfirmation>",
               "XMLDom parser failure: "}}) {
        shop().clearLog();
        const std::string path = confirmationFile(c.content, "broken.xml");
        run(path, "1");
        auto found = errors();
        // Logged by ReadFromXmlFile, then again by Run.
        ASSERT_EQ(found.size(), 2u) << c.inner;
        EXPECT_TRUE(mentions(found[0], " METHOD: WebOrderConfirmation.ReadFromXmlFile()\r\n"));
        EXPECT_TRUE(mentions(found[0], c.inner));
        EXPECT_TRUE(mentions(found[1], " METHOD: " + kRunMethod + "\r\n"));
        EXPECT_TRUE(std::filesystem::exists(path));
        // A parse failure yields no pairs at all, so even the complete W1 element of the second
        // document is not applied.
        EXPECT_EQ(statusOf("W1"), OrderStatus::Exported) << "no order of a document that fails is confirmed";
    }
}

// An element without one of its children is kept aside alone; the document's other elements
// apply and the file is used up.
TEST_P(ConfirmationTest, XmlElementWithoutAChildIsRejectedAlone) {
    addOrder("W1", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    addOrder("W2", OrderStatus::Exported, kCreditCardPaymentMethod, Variant::null());
    // An element with only a WebOrderId; elsewhere in the document an element with only a
    // SalesOrderNr is rejected as well.
    const std::string bad = "<SalesOrder><WebOrderId>W2</WebOrderId></SalesOrder>";
    const std::string path = confirmationFile(
        confirmationXml(bad + "\n<SalesOrder><WebOrderId>W1</WebOrderId><SalesOrderNr>700001</SalesOrderNr>"
                              "</SalesOrder><SalesOrder><SalesOrderNr>700003</SalesOrderNr></SalesOrder>"),
        "partial.xml");
    run(path, "1");
    EXPECT_EQ(statusOf("W1"), OrderStatus::InFulfilment);
    EXPECT_EQ(statusOf("W2"), OrderStatus::Exported);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The two incomplete elements are kept in document order, each on its own line; W1 between
    // them applies.
    EXPECT_EQ(test::readFile(path + ".rejected"),
              bad + "\r\n<SalesOrder><SalesOrderNr>700003</SalesOrderNr></SalesOrder>\r\n");
    auto found = errors();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(mentions(found[0], "Line 2 of the confirmation file '" + path +
                                       "' is not applied (SalesOrder element 1 has no SalesOrderNr)"))
        << found[0].dump();
    EXPECT_TRUE(mentions(found[1], "(SalesOrder element 3 has no WebOrderId)")) << found[1].dump();
}

// A file of 1,000 confirmations with bad entries of every kind at ten places, as EDI lines and
// as XML elements: the 990 good ones apply, the ten are kept aside in the order of the file, each
// logged with its line, and the import reports them. The same file read again (a run killed
// before it removed the file) changes nothing and keeps no line twice.
TEST_P(ConfirmationTest, ThousandEntriesWithTenBadOnesApplyTheRest) {
    using namespace std::string_literals;
    // One bad entry, placed at index at; EDI and XML versions of the same fault.
    struct Bad {
        size_t at;
        std::string edi;  // the whole EDI line
        std::string xml;  // the whole SalesOrder element
        const char* cause;
        // Set when the XML reader's cause differs from the EDI one, for example a missing child
        // instead of a missing separator.
        const char* xmlCause = nullptr;  // when the XML reader words it otherwise
    };
    // One MiB: the EDI line exceeds the length limit, and in XML the order number does.
    const std::string megabyte(1 << 20, '7');
    const auto element = [](const std::string& inner) { return "<SalesOrder>" + inner + "</SalesOrder>"; };
    const auto pair = [&](const std::string& id, const std::string& nr) {
        return element("<WebOrderId>" + id + "</WebOrderId><SalesOrderNr>" + nr + "</SalesOrderNr>");
    };
    // Sorted by at, which the merge loop below relies on; entry 777 names W0001, whose own earlier
    // line already confirmed it, and entry 150 names N0150, an order seeded at New.
    const std::vector<Bad> bad = {
        {37, "X0037;S0037", pair("X0037", "S0037"), "is not in the shop"},
        {150, "N0150;S0150", pair("N0150", "S0150"), "not waiting for its confirmation"},
        {262, "W0262 S0262", element("<WebOrderId>W0262</WebOrderId>"), "separator", "has no SalesOrderNr"},
        {399, ";S0399", pair("", "S0399"), "web order number", "has an empty WebOrderId"},
        {451, "W0451;", pair("W0451", ""), "no backend sales order number"},
        {580, "W0580;" + megabyte, pair("W0580" + megabyte, "S0580"), "long"},
        {666,
         "W0666;S\xFF\xFE"
         "77",
         pair("W0666",
              "S\xFF\xFE"
              "77"),
         "not UTF-8"},
        {777, "W0001;S0777", pair("W0001", "S0777"), "earlier"},
        {888, "W0888;S08880000000", pair("W0888", "S08880000000"), "longer than 9"},
        {999, "W0999;S09\0"s, element("<SalesOrderNr>S0999</SalesOrderNr>"), "NUL byte", "has no WebOrderId"},
    };
    // Zero-padded to four digits, so ids are W0000 to W0999 and sales numbers S0000 to S0999.
    const auto id = [](size_t i) {
        char text[8];
        std::snprintf(text, sizeof text, "%04zu", i);
        return std::string(text);
    };
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML" : "EDI");
        shop().db().execute("DELETE FROM ORDERHEADER");
        {
            Transaction transaction(shop().db());
            for (size_t i = 0; i < 1000; ++i)
                addOrder("W" + id(i), OrderStatus::Exported, 1, Variant::null());
            // N0150 is seeded at New, so its line finds an order not waiting for its confirmation.
            addOrder("N0150", OrderStatus::New, 1, Variant::null());
            transaction.commit();
        }
        // XML puts one element per line after a two-line head; EDI ends each line with CR LF.
        std::string content = xml ? "<?xml version=\"1.0\"?>\n<BizTalk><Body><QelOrderConfirmation>\n" : "";
        size_t next = 0;
        for (size_t i = 0; i < 1000; ++i) {
            // Walks the sorted bad list alongside i, so each bad entry replaces the good one at
            // its index.
            const bool isBad = next < bad.size() && bad[next].at == i;
            if (xml)
                content += (isBad ? bad[next].xml : pair("W" + id(i), "S" + id(i))) + "\n";
            else
                content += (isBad ? bad[next].edi : "W" + id(i) + ";S" + id(i)) + "\r\n";
            if (isBad) ++next;
        }
        if (xml) content += "</QelOrderConfirmation></Body></BizTalk>\n";
        const std::string path = confirmationFile(content, xml ? "thousand.xml" : "thousand.txt");
        shop().clearLog();
        takeConfirmationReports();

        // The second round writes the same file again, as after a run killed before it removed the
        // file, and expects the same outcome with no line kept twice.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (round == 1) test::writeFile(path, content);
            run(path, xml ? "1" : "0");

            // Counts orders at Confirmed whose SALESORDERNR is 'S' plus their id's digits: the 990
            // good lines, unchanged by the second round.
            Recordset applied = shop().db().query(
                "SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS = ? AND SALESORDERNR = 'S' || "
                "SUBSTR(ORDERID, 2)",
                {Variant(toNumber(OrderStatus::Confirmed))});
            EXPECT_EQ(applied.field("N").toInt64(), 990);
            for (const Bad& b : bad) {
                // Entry 777's own order W0777 gets no line naming it, and W0001 is checked just
                // below.
                if (b.at == 777) continue;  // its line names W0001, applied by its own line
                // Every other bad entry leaves its order at the status it was seeded with.
                EXPECT_EQ(statusOf(b.at == 150 ? "N0150" : "W" + id(b.at)),
                          b.at == 150 ? OrderStatus::New : OrderStatus::Exported)
                    << b.at;
            }
            EXPECT_EQ(salesOrderOf("W0001"), Variant("S0001"));
            EXPECT_FALSE(std::filesystem::exists(path));

            const std::string kept = test::readFile(path + ".rejected");
            std::vector<std::string> lines;
            for (size_t from = 0; from < kept.size();) {
                const size_t end = kept.find("\r\n", from);
                ASSERT_NE(end, std::string::npos);
                lines.push_back(kept.substr(from, end - from));
                from = end + 2;
            }
            // Ten lines after both rounds: lines the ".rejected" file already held are not
            // appended again.
            ASSERT_EQ(lines.size(), bad.size()) << "each bad entry kept once, also after a second read";
            for (size_t k = 0; k < bad.size(); ++k) {
                if (xml)
                    EXPECT_NE(lines[k].find("<SalesOrder>"), std::string::npos) << k;
                else
                    EXPECT_EQ(lines[k], bad[k].edi) << k;
            }
            const auto reports = takeConfirmationReports();
            ASSERT_EQ(reports.size(), 1u);
            // Each round's report counts its own ten rejections, though the second round wrote
            // none to the file.
            EXPECT_EQ(reports[0].rejected, bad.size());
            EXPECT_EQ(reports[0].rejectedFile, path + ".rejected");
            EXPECT_TRUE(reports[0].failure.empty()) << reports[0].failure;
            size_t notApplied = 0;
            for (const auto& entry : errors()) notApplied += mentions(entry, " is not applied (") ? 1 : 0;
            // The log is not cleared between rounds: ten kept-aside entries per round, so 10 after
            // the first and 20 after the second.
            EXPECT_EQ(notApplied, bad.size() * (round + 1));
        }
        // The first ten collected are the first round's, logged in file order.
        std::vector<std::string> causes;
        for (const auto& entry : errors())
            if (mentions(entry, " is not applied (")) causes.push_back(entry["text"].get<std::string>());
        ASSERT_GE(causes.size(), bad.size());
        for (size_t k = 0; k < bad.size(); ++k) {
            // The line of the k-th bad entry: one line per entry, after the XML document's two.
            const size_t line = bad[k].at + (xml ? 3 : 1);
            EXPECT_NE(causes[k].find("Line " + std::to_string(line) + " of the confirmation file"),
                      std::string::npos)
                << causes[k];
            EXPECT_NE(causes[k].find(xml && bad[k].xmlCause ? bad[k].xmlCause : bad[k].cause),
                      std::string::npos)
                << causes[k];
        }
        // Removes the kept file so the XML pass starts without the EDI pass's lines.
        std::filesystem::remove(path + ".rejected");
    }
}

// A well-formed document without SalesOrder elements gives no pairs: nothing logged and the file
// stays, as with an EDI file of blank lines.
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
    // 32770 is above 32767, the largest signed 16-bit value.
    const int count = 32770;
    std::string content;
    {
        Transaction transaction(shop.db());
        // A prepared insert inside one transaction for the whole seed.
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
    // Called directly, not through the registry; all 32770 orders have no payment method or
    // address, so each ends at status 6.
    confirmation.Run("1", path, "0", ";", "false", "", "", "", "", "", "");

    Recordset done = shop.db().query("SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS = 6");
    EXPECT_EQ(done.field("N").toInt32(), count);
    Recordset last =
        shop.db().query("SELECT SALESORDERNR FROM ORDERHEADER WHERE ORDERID = ?", {Variant("V32769")});
    // The last pair of the file is applied too.
    EXPECT_EQ(last.field("SALESORDERNR"), Variant("32769"));
    auto summary = entriesOf(shop, 2);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(mentions(summary[0], " INFO: 32770 order(s) confirmed"));
    EXPECT_TRUE(entriesOf(shop, 0).empty());
}

class ConfirmationFtpTest : public test::ShopTest {
protected:
    // One FTP server for the whole suite; each test writes its own remote file and removes what it
    // leaves behind.
    static void SetUpTestSuite() { server_ = new test::FtpServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Passes the server's own user and password; remotePath is a path on the server.
    void run(const std::string& remotePath) {
        WebOrderConfirmation confirmation;
        confirmation.Run("1", remotePath, "0", ";", "True", server_->host(), server_->port(), "", "",
                         server_->user(), server_->password());
    }
    // Where a downloaded file is copied locally and where its ".rejected" file is kept.
    std::string tempFolder() { return shop().home() + "/Ondrel/TempEdiFtp"; }
    // The password must appear in no log entry, whatever the run logged.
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
    // Both the remote file and its local copy are gone after a fully applied import.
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
    // The kept lines stay in the local temporary folder, even though the remote file and its local
    // copy are removed.
    EXPECT_EQ(test::readFile(tempFolder() + "/badconf.txt.rejected"), "F9;1234567890\r\n");
    expectNoPasswordLogged();
}

// Blank lines give no pairs: the remote file stays as a local one would, but the local copy is
// still deleted.
TEST_P(ConfirmationFtpTest, FileWithoutPairsStaysRemoteButItsLocalCopyGoes) {
    std::filesystem::create_directories(server_->root() + "/in");
    test::writeFile(server_->root() + "/in/emptyconf.txt", "\r\n\r\n");

    run("/in/emptyconf.txt");

    EXPECT_TRUE(std::filesystem::exists(server_->root() + "/in/emptyconf.txt"));
    EXPECT_FALSE(std::filesystem::exists(tempFolder() + "/emptyconf.txt"));
    EXPECT_TRUE(shop().logEntries().empty());
    // The server is shared by the suite, so the file left in place is removed here.
    std::filesystem::remove(server_->root() + "/in/emptyconf.txt");
}

TEST_P(ConfirmationFtpTest, RefusedLoginLeavesTheFileAndLogsNoPassword) {
    std::filesystem::create_directories(server_->root() + "/in");
    test::writeFile(server_->root() + "/in/refused.txt", "F1;800001\n");
    // A password the server refuses, checked afterwards against every log entry.
    const std::string wrongPassword = "Wrong-pw-123";

    WebOrderConfirmation confirmation;
    confirmation.Run("1", "/in/refused.txt", "0", ";", "true", server_->host(), server_->port(), "", "",
                     server_->user(), wrongPassword);

    // The failed login leaves the remote file for the next cycle.
    EXPECT_TRUE(std::filesystem::exists(server_->root() + "/in/refused.txt"));
    EXPECT_FALSE(shop().logEntries().empty()) << "the refused login is reported";
    for (const auto& entry : shop().logEntries())
        EXPECT_FALSE(mentions(entry, wrongPassword)) << entry.dump();
    std::filesystem::remove(server_->root() + "/in/refused.txt");
}

INSTANTIATE_SHOP_TEST(ConfirmationFtpTest);

}  // namespace
}  // namespace qel
