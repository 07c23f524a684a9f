/*
 * Tests for XmlOrderExport, run against a test shop database once for each database kind. SetUp
 * seeds a user, three partners, addresses, a product and the freight sales parameters. Each test
 * then adds orders through addOrder and addLine and runs the export through exportOrders or its
 * own exporter. The helpers read back the export file, the export folder, the order statuses and
 * the error log. The tests compare exact output against a golden file or a moved-aside file name,
 * so they pin the clock with ScopedClock before exporting.
 */
#include "export/xml_order_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "lib/order_status.h"
#include "platform/process/clock.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Fixed run times for ScopedClock; the second also gives the name of the copy moved aside in the
// build-failure test, written as yyyymmddhhmmss.
const DateTime kFirstRun{2026, 5, 4, 8, 15, 0};
const DateTime kSecondRun{2026, 5, 4, 14, 2, 9};

// Element names of the node's children in document order; used to check that there is one envelope
// and that an order without lines has an empty OrderLines.
Names childNames(const pugi::xml_node& node) {
    Names names;
    for (const pugi::xml_node& child : node.children()) names.emplace_back(child.name());
    return names;
}

// pugixml yields an empty node for a missing child, so this returns an empty string rather than
// failing.
std::string child(const pugi::xml_node& node, const char* name) {
    return node.child(name).text().as_string();
}

// Expected output lives under testdata in the source tree, so the build must define
// QEL_SOURCE_DIR.
std::string golden(const std::string& name) {
    return test::readFile(std::string(QEL_SOURCE_DIR) + "/src/export/testdata/" + name);
}

class XmlOrderExportTest : public test::ShopTest {
protected:
    void SetUp() override {
        test::ShopTest::SetUp();
        // Without a shop nothing is seeded.
        if (shopMissing()) return;
        Connection& db = shop().db();
        db.execute("INSERT INTO MEMBERSHIPUSER (USERID, COMMONNAME) VALUES ('u1', 'Jo Jansen')");
        // Three partners, so a selection can spread its orders over up to three groups.
        for (int partner : {7, 8, 9}) {
            db.execute("INSERT INTO BUSINESSPARTNER (BUSINESSPARTNERID, NAME) VALUES (?, ?)",
                       {partner, "Partner " + std::to_string(partner)});
        }
        // All three addresses belong to partner 7; orders use 1 as billing and 2 as shipping, and
        // 3 is only ever a line's own delivery address.
        const char* addresses[][5] = {{"1", "Head office", "Acme BV", "Main 1", "Utrecht"},
                                      {"2", "Warehouse", "Acme Logistics", "Dock 1", "Tiel"},
                                      {"3", "Dock 3", "Acme Dock", "Quay 3", "Rotterdam"}};
        for (const auto& a : addresses) {
            db.execute(
                "INSERT INTO ADDRESS (ADDRESSID, BUSINESSPARTNERID, SHORTDESCRIPTION, NAME1, STREET1, CITY1, "
                "COUNTRYCODE, ZIPCODE) VALUES (?, 7, ?, ?, ?, ?, 'NL', '1234 AB')",
                {Variant(std::stoi(a[0])), a[1], a[2], a[3], a[4]});
        }
        // Product 100 supplies the description of a line that refers to it; lines without a
        // product carry none.
        db.execute(
            "INSERT INTO PRODUCT (PRODUCTID, PARTNUMBER, UNITCODE, PRICE, DESCRIPTION, CURRENCYCODE) "
            "VALUES (100, 'BW-1', 'PCE', 12.5, 'Blue widget', 'EUR')");
        db.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('FreightPartNumber', 'FREIGHT')");
        db.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('Freight Unit-code', 'SHP')");
        // The folder is created so the first save has a parent; the save-failure test points file_
        // at a folder that does not exist.
        file_ = shop().home() + "/edi/out/orders.xml";
        fs::create_directories(shop().home() + "/edi/out");
    }

    // Every order starts at status 0 with the same user, order date, billing and shipping
    // addresses; only partner, payment method and freight vary.
    void addOrder(const std::string& orderId, int partner, int paymentMethod = 1, double freight = 0) {
        shop().db().execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BUSINESSPARTNERID, USERID, ORDERDATE, "
            "CURRENCYCODE, "
            "CUSTOMERNAME, DISCOUNTPERC, CARRIERCODE, ORDERLISTNAME, TAXTOTAL, BILLINGADDRESSID, "
            "SHIPPINGADDRESSID, WEBPAYMENTMETHOD, FREIGHTTOTAL) "
            "VALUES (?, 0, ?, 'u1', ?, 'EUR', 'Acme', 5, 'UPS', 'Spring list', 3.25, 1, 2, ?, ?)",
            {orderId, partner, Variant(DateTime{2026, 5, 3, 10, 30, 0}), paymentMethod, freight});
    }
    // Lines share the same quantity, price and tax figures; only the part number ("P-" plus the
    // line number), product and delivery address differ.
    void addLine(const std::string& orderId, int lineNr, Variant productId = Variant::null(),
                 Variant addressId = Variant::null()) {
        shop().db().execute(
            "INSERT INTO ORDERLINE (ORDERID, LINENR, PRODUCTID, PARTNUMBER, QUANTITY, UNITCODE, PRICE, "
            "DISCOUNTPERC, DISCOUNTAMOUNT, AMOUNT, LINETAX, TAXCODE, TAXPERCENTAGE, ADDRESSID) "
            "VALUES (?, ?, ?, ?, 2, 'PCE', 12.5, 10, 2.5, 22.5, 4.73, 'H', 21, ?)",
            {orderId, lineNr, productId, "P-" + std::to_string(lineNr), addressId});
    }
    std::optional<OrderStatus> status(const std::string& orderId) {
        return orderStatusOf(shop()
                                 .db()
                                 .query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {orderId})
                                 .field("ORDERSTATUS"));
    }

    // The selection keeps the given order because grouping depends on it, and a fresh exporter is
    // used each time. The selection must come back empty whatever the export returns.
    int32_t exportOrders(std::vector<std::pair<std::string, int>> orders) {
        Dictionary selection;
        for (auto& [orderId, partner] : orders) selection.add(orderId, Variant(partner));
        const int32_t exported =
            XmlOrderExport(shop().connectionString()).XmlExportOrders(selection, "1", file_);
        EXPECT_TRUE(selection.empty());
        return exported;
    }

    // The order ids in the export file, in document order.
    Names exportedIds() {
        pugi::xml_document document;
        // A file that does not parse fails the test and yields no ids.
        EXPECT_TRUE(document.load_file(file_.c_str()));
        Names ids;
        for (auto& order : document.select_nodes("BizTalk/Body/QelSalesOrders/Order")) {
            ids.push_back(child(order.node().child("OrderHeader"), "order_id"));
        }
        return ids;
    }

    // Sorted, so the comparisons do not depend on directory iteration order; they show that no
    // temporary, ".before" or moved-aside file is left behind.
    Names filesInExportFolder() const {
        Names names;
        for (const auto& entry : fs::directory_iterator(fs::path(file_).parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The texts of the log entries written at error severity.
    Names errorTexts() {
        Names texts;
        for (const auto& entry : shop().logEntries()) {
            // Entries without a severity default to 2, so only entries logged at severity 0 count.
            if (entry.value("severity", 2) == 0) texts.push_back(entry.value("text", ""));
        }
        return texts;
    }

    std::string file_;
};

// Orders whose elements an interrupted run saved without marking them are marked by the next
// run, not added a second time.
TEST_P(XmlOrderExportTest, OrdersAlreadyInTheFileAreMarkedNotAddedAgain) {
    // First run: both orders are saved and marked.
    addOrder("W-A", 7);
    addLine("W-A", 1);
    addOrder("W-B", 8);
    addLine("W-B", 1);
    ScopedClock clock(kFirstRun);
    EXPECT_EQ(exportOrders({{"W-A", 7}, {"W-B", 8}}), 2);
    const std::string saved = test::readFile(file_);

    // Resetting every status to 0 leaves the file as an interrupted run would: the elements are
    // saved but the orders are unmarked.
    shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 0");
    addOrder("W-C", 9);
    addLine("W-C", 1);
    // 3 = W-A and W-B, marked from the file, plus W-C, newly added; exportedIds shows each order
    // exactly once.
    EXPECT_EQ(exportOrders({{"W-A", 7}, {"W-B", 8}, {"W-C", 9}}), 3);
    EXPECT_EQ(exportedIds(), (Names{"W-A", "W-B", "W-C"}));
    EXPECT_EQ(status("W-A"), OrderStatus::Exported);
    EXPECT_EQ(status("W-B"), OrderStatus::Exported);
    EXPECT_EQ(status("W-C"), OrderStatus::Exported);
}

TEST_P(XmlOrderExportTest, WritesEveryOrderWithItsHeaderAndLines) {
    addOrder("W-CARD", 7, 2, 7.5);
    addLine("W-CARD", 1, 100);
    addLine("W-CARD", 2, Variant::null(), 3);  // delivered elsewhere
    addLine("W-CARD", 5, Variant::null(), 2);  // to the order's own shipping address
    addOrder("W-PLAIN", 8, 1, 4);
    addLine("W-PLAIN", 1);
    addOrder("W-NOFREIGHT", 9, 2, 0);
    addLine("W-NOFREIGHT", 1);
    ScopedClock clock(kFirstRun);

    EXPECT_EQ(exportOrders({{"W-CARD", 7}, {"W-PLAIN", 8}, {"W-NOFREIGHT", 9}}), 3);

    // The whole document: the BizTalk frame, every header field (empty ones present), the
    // lines in their order with the freight line last (card orders only, price 0 when there is
    // no freight), a line's own delivery address and the product's description.
    const std::string written = test::readFile(file_);
    // The clock is pinned above, so the whole file can be compared byte for byte with the golden
    // document.
    EXPECT_EQ(written, golden("three_orders.xml")) << written;
    for (const char* orderId : {"W-CARD", "W-PLAIN", "W-NOFREIGHT"})
        EXPECT_EQ(status(orderId), OrderStatus::Exported) << orderId;
    // The export is given bisid "1", yet the column stays null.
    EXPECT_TRUE(
        shop().db().query("SELECT BISID FROM ORDERHEADER WHERE ORDERID = 'W-CARD'").field("BISID").isNull())
        << "the XML export does not write BISID";
    // The freight line appears only in the document; ORDERLINE still holds the three lines added
    // above.
    EXPECT_EQ(shop()
                  .db()
                  .query("SELECT COUNT(*) AS N FROM ORDERLINE WHERE ORDERID = 'W-CARD'")
                  .field("N")
                  .toInt32(),
              3)
        << "the freight line is not saved";
    EXPECT_EQ(filesInExportFolder(), (Names{"orders.xml"}));
}

TEST_P(XmlOrderExportTest, GroupsTheOrdersOfAPartnerWithTheFirstOrderLast) {
    // Selection A(7), X(8), B(7), C(7) gives the group [B, C, A] for partner 7 (its first order
    // moves last) and then [X] for partner 8, in order of first appearance, so the file holds B,
    // C, A, X.
    for (auto [orderId, partner] : {std::pair{"A", 7}, {"X", 8}, {"B", 7}, {"C", 7}}) {
        addOrder(orderId, partner);
        addLine(orderId, 1);
    }
    EXPECT_EQ(exportOrders({{"A", 7}, {"X", 8}, {"B", 7}, {"C", 7}}), 4);
    EXPECT_EQ(exportedIds(), (Names{"B", "C", "A", "X"}));
}

TEST_P(XmlOrderExportTest, ALaterRunMergesIntoTheFileTheBackendHasNotTaken) {
    addOrder("W1", 7);
    addLine("W1", 1);
    // W2 has no lines and is exported by the second run, under a later clock.
    addOrder("W2", 8);  // an order without lines
    ScopedClock clock(kFirstRun);
    EXPECT_EQ(exportOrders({{"W1", 7}}), 1);
    clock.set(kSecondRun);
    EXPECT_EQ(exportOrders({{"W2", 8}}), 1);

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(file_.c_str()));
    // The second run merged into the first document instead of appending a second envelope.
    EXPECT_EQ(childNames(document), (Names{"BizTalk"})) << "one envelope";
    EXPECT_EQ(document.select_nodes("BizTalk/Body/QelSalesOrders").size(), 1u);
    EXPECT_EQ(exportedIds(), (Names{"W1", "W2"}));
    EXPECT_EQ(childNames(document.select_node("//Order[2]/OrderLines").node()), Names{});
    // The copy of the first file waited aside only while the group was merged and is removed once
    // the merge succeeds.
    EXPECT_EQ(filesInExportFolder(), (Names{"orders.xml"})) << "the moved-aside file is gone";
}

// The earlier file keeps its name and its orders whatever the failed group did; a copy of it is
// kept aside and named in the log.
TEST_P(XmlOrderExportTest, AnOrderThatCannotBeBuiltStopsItsGroupAndKeepsTheEarlierFile) {
    addOrder("W1", 7);
    addLine("W1", 1);
    ScopedClock clock(kFirstRun);
    ASSERT_EQ(exportOrders({{"W1", 7}}), 1);
    const std::string earlier = test::readFile(file_);
    // G1 and G2 join W1's partner 7; H1 is alone under partner 9 and forms a separate group.
    for (auto [orderId, partner] : {std::pair{"G1", 7}, {"G2", 7}, {"H1", 9}}) {
        addOrder(orderId, partner);
        addLine(orderId, 1);
    }
    // The log is cleared so errorTexts sees only this run's errors.
    shop().clearLog();
    clock.set(kSecondRun);

    // Group [G2, GONE, G1]: G2 is built before the order that was deleted since its selection.
    EXPECT_EQ(exportOrders({{"G1", 7}, {"G2", 7}, {"GONE", 7}, {"H1", 9}}), 1);

    // The copy is named after kSecondRun and holds exactly the file as the first run left it.
    const std::string aside = shop().home() + "/edi/out/20260504140209.xml";
    EXPECT_EQ(test::readFile(aside), earlier);
    EXPECT_EQ(status("G1"), OrderStatus::New);
    EXPECT_EQ(status("G2"), OrderStatus::New);
    EXPECT_EQ(status("H1"), OrderStatus::Exported);
    EXPECT_EQ(exportedIds(), (Names{"W1", "H1"})) << "the next group merges into the earlier file";
    EXPECT_EQ(filesInExportFolder(), (Names{"20260504140209.xml", "orders.xml"}));

    // Two errors, in order: the failed build naming GONE, then the group failure naming the export
    // file and the aside copy.
    const Names errors = errorTexts();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("XmlOrderFormToDOMDoc()"), std::string::npos);
    EXPECT_NE(errors[0].find("OrderId = GONE"), std::string::npos);
    EXPECT_NE(errors[1].find("XmlExportOrdersToFile()"), std::string::npos);
    EXPECT_NE(
        errors[1].find("XML export of orders using file '" + file_ +
                       "' failed. The export file is defined in the 'Order Export File' (Ondrel manager "
                       "page), original Order file is stored in: " +
                       aside),
        std::string::npos)
        << errors[1];
}

TEST_P(XmlOrderExportTest, NoOrderIsMarkedExportedWhenTheFileCannotBeSaved) {
    addOrder("W1", 7);
    addLine("W1", 1);
    addOrder("W2", 7);
    addLine("W2", 1);
    // The missing folder makes the save fail; no clock is pinned because nothing is compared by
    // name.
    file_ = shop().home() + "/no/such/folder/orders.xml";

    EXPECT_EQ(exportOrders({{"W1", 7}, {"W2", 7}}), 0);

    EXPECT_EQ(status("W1"), OrderStatus::New);
    EXPECT_EQ(status("W2"), OrderStatus::New);
    const Names errors = errorTexts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("XML export of orders using file '" + file_ + "' failed"), std::string::npos);
    // Nothing was copied aside because no earlier file existed, so the message names no copy.
    EXPECT_EQ(errors[0].find("original Order file"), std::string::npos) << "there was no earlier file";
}

TEST_P(XmlOrderExportTest, AnOrderWhoseStatusCannotBeSetIsTakenOutOfTheFile) {
    addOrder("W1", 7);
    addLine("W1", 1);
    addOrder("LOCKED", 7);
    addLine("LOCKED", 1);
    // Both triggers refuse any update of the LOCKED row, one written for SQLite and one in
    // PL/pgSQL.
    if (GetParam() == test::DbKind::Sqlite) {
        shop().db().executeScript(
            "CREATE TRIGGER KEEP_LOCKED BEFORE UPDATE ON ORDERHEADER WHEN NEW.ORDERID = 'LOCKED' "
            "BEGIN SELECT RAISE(ABORT, 'order is locked'); END;");
    } else {
        shop().db().executeScript(
            "CREATE FUNCTION KEEP_LOCKED() RETURNS trigger AS $$ BEGIN "
            "IF NEW.ORDERID = 'LOCKED' THEN RAISE EXCEPTION 'order is locked'; END IF; RETURN NEW; END $$ "
            "LANGUAGE plpgsql; CREATE TRIGGER KEEP_LOCKED BEFORE UPDATE ON ORDERHEADER FOR EACH ROW "
            "EXECUTE FUNCTION KEEP_LOCKED();");
    }

    // W1 and LOCKED form one group; only W1 is marked, and LOCKED's element is removed from the
    // saved file again.
    EXPECT_EQ(exportOrders({{"W1", 7}, {"LOCKED", 7}}), 1);

    EXPECT_EQ(exportedIds(), (Names{"W1"}));
    EXPECT_EQ(status("W1"), OrderStatus::Exported);
    EXPECT_EQ(status("LOCKED"), OrderStatus::New);
    bool named = false;
    for (const std::string& text : errorTexts()) {
        named = named || text.find("Order export failed for OrderID: LOCKED") != std::string::npos;
    }
    EXPECT_TRUE(named);
}

// A group whose orders cannot be marked at all (the database refuses them, as under a full disk)
// puts the file back as it was before the group, byte for byte, by a rename that needs no room
// on the disk; the export stops with the cause and the later groups wait.
TEST_P(XmlOrderExportTest, AGroupThatCannotBeMarkedPutsTheEarlierFileBack) {
    addOrder("W-A", 7);
    addLine("W-A", 1);
    ScopedClock clock(kFirstRun);
    EXPECT_EQ(exportOrders({{"W-A", 7}}), 1);
    const std::string earlier = test::readFile(file_);

    addOrder("X-B", 8);
    addLine("X-B", 1);
    addOrder("X-C", 9);
    addLine("X-C", 1);
    // The triggers refuse the marking of every order whose id starts with X, so X-B's group
    // (partner 8) cannot be marked at all.
    if (GetParam() == test::DbKind::Sqlite) {
        shop().db().executeScript(
            "CREATE TRIGGER REFUSE_X BEFORE UPDATE ON ORDERHEADER WHEN OLD.ORDERID LIKE 'X%' "
            "BEGIN SELECT RAISE(ABORT, 'refused by the database'); END;");
    } else {
        shop().db().executeScript(
            "CREATE FUNCTION REFUSE_X() RETURNS trigger AS $$ BEGIN IF OLD.ORDERID LIKE 'X%' THEN RAISE "
            "EXCEPTION 'refused by the database'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql; CREATE "
            "TRIGGER REFUSE_X BEFORE UPDATE ON ORDERHEADER FOR EACH ROW EXECUTE FUNCTION REFUSE_X();");
    }
    Dictionary selection;
    selection.add("X-B", Variant(8));
    selection.add("X-C", Variant(9));
    // An exporter of its own is kept so lastFailure can be read after the run.
    XmlOrderExport exporter(shop().connectionString());
    EXPECT_EQ(exporter.XmlExportOrders(selection, "1", file_), 0);
    EXPECT_NE(exporter.lastFailure().find("refused by the database"), std::string::npos)
        << exporter.lastFailure();
    // The file is byte for byte the one before the group, and no ".before" link or aside copy is
    // left in the folder.
    EXPECT_EQ(test::readFile(file_), earlier);
    EXPECT_EQ(filesInExportFolder(), (Names{"orders.xml"}));
    EXPECT_EQ(status("X-B"), OrderStatus::New);
    EXPECT_EQ(status("X-C"), OrderStatus::New);
}

// Control characters in texts (a forged line, a terminal escape, a NUL-like byte that XML cannot
// even carry) reach the document as spaces; the document stays well-formed and whole.
TEST_P(XmlOrderExportTest, ControlCharactersInTextsBecomeSpaces) {
    addOrder("W1", 7);
    addLine("W1", 1);
    // The test's inputs hold control characters in header texts and in a line's part number.
    shop().db().execute("UPDATE ORDERHEADER SET ORDERLISTNAME = ?, CUSTOMERNAME = ? WHERE ORDERID = 'W1'",
                        {std::string("X\nLIN\x01\x1b[2J"), std::string("A\r\nB")});
    shop().db().execute("UPDATE ORDERLINE SET PARTNUMBER = ? WHERE ORDERID = 'W1'",
                        {std::string("P\x7f\xc2\x85Q")});
    EXPECT_EQ(exportOrders({{"W1", 7}}), 1);

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(file_.c_str()));
    const auto order = document.select_node("BizTalk/Body/QelSalesOrders/Order").node();
    EXPECT_EQ(child(order.child("OrderHeader"), "order_name"), "X LIN  [2J");
    EXPECT_EQ(child(order.child("OrderHeader"), "customer_name"), "A  B");
    EXPECT_EQ(child(order.child("OrderLines").child("Orderline"), "partnumber"), "P  Q");
    const std::string raw = test::readFile(file_);
    // Every byte of the raw file is at least 0x20 or a tab, newline or carriage return.
    for (const unsigned char c : raw) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\r' || c == '\t');
}

// Runs each test once for each database kind the shop test support provides.
INSTANTIATE_SHOP_TEST(XmlOrderExportTest);

}  // namespace
}  // namespace qel
