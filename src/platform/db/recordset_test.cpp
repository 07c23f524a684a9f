/*
 * Tests the Recordset cursor, its case-blind field lookup and the rows it shares with clones, then
 * the Dictionary's insertion order, exact key matching and its failures on duplicate and missing
 * keys. threeOrders() builds the usual three-row fixture, and each failure case is checked by its
 * error number.
 */
#include "platform/db/recordset.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/dictionary.h"
#include "platform/failure.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

Recordset threeOrders() {
    Recordset rows({"ORDERID", "OrderStatus"});
    rows.addRow({"A", 0});
    rows.addRow({"B", 1});
    // One value only: the second column is padded and reads as Empty.
    rows.addRow({"C"});
    // addRow leaves the cursor on the last row added, so the fixture moves back to the first.
    rows.moveFirst();
    return rows;
}

TEST(RecordsetTest, EmptySetIsAtBofAndEof) {
    Recordset rows({"ORDERID"});
    EXPECT_TRUE(rows.bof());
    EXPECT_TRUE(rows.eof());
    EXPECT_TRUE(rows.isEmpty());
    // On an empty set both moves leave it at BOF and EOF instead of failing.
    rows.moveFirst();
    rows.moveLast();
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(test::failureNumberOf([&] { rows.field("ORDERID"); }), errnum::NoCurrentRecord);
    EXPECT_EQ(test::failureNumberOf([&] { rows.moveNext(); }), errnum::NoCurrentRecord);
    EXPECT_TRUE(Recordset().isEmpty());
}

TEST(RecordsetTest, MovesWalkTheRowsAndStopAtTheEnds) {
    Recordset rows = threeOrders();
    EXPECT_FALSE(rows.bof());
    EXPECT_FALSE(rows.eof());
    EXPECT_EQ(rows.recordCount(), 3u);

    std::string seen;
    // Walks from the first row until moveNext steps past the last; the lower-case name still finds
    // ORDERID.
    for (; !rows.eof(); rows.moveNext()) seen += rows.field("orderid").toText();
    EXPECT_EQ(seen, "ABC");
    EXPECT_FALSE(rows.isEmpty());
    EXPECT_EQ(test::failureNumberOf([&] { rows.field("ORDERID"); }), errnum::NoCurrentRecord);
    EXPECT_EQ(test::failureNumberOf([&] { rows.moveNext(); }), errnum::NoCurrentRecord);

    rows.moveLast();
    EXPECT_EQ(rows.field("ORDERID").toText(), "C");
    EXPECT_TRUE(rows.field("ORDERSTATUS").isEmpty());  // missing trailing value
    // Three steps back from C pass B and A and end at BOF (position -1), so a fourth step fails.
    rows.movePrevious();
    rows.movePrevious();
    rows.movePrevious();
    EXPECT_TRUE(rows.bof());
    EXPECT_EQ(test::failureNumberOf([&] { rows.movePrevious(); }), errnum::NoCurrentRecord);
    // Moving forward from BOF lands on the first row.
    rows.moveNext();
    EXPECT_EQ(rows.field("ORDERID").toText(), "A");
}

TEST(RecordsetTest, FieldsAreFoundWithoutRegardToCase) {
    Recordset rows = threeOrders();
    EXPECT_TRUE(rows.hasField("orderstatus"));
    EXPECT_FALSE(rows.hasField("LINENR"));
    EXPECT_EQ(rows.field("ORDERSTATUS").toInt32(), 0);
    rows.setField("orderStatus", 4);
    EXPECT_EQ(rows.field("OrderStatus").toInt32(), 4);
    EXPECT_EQ(rows.row().size(), 2u);
    // The unknown name is reported before the missing current record.
    rows.moveLast();
    rows.moveNext();
    EXPECT_EQ(test::failureNumberOf([&] { rows.field("LINENR"); }), errnum::ItemNotFound);
    // Three values for two columns are refused rather than cut.
    EXPECT_EQ(test::failureNumberOf([&] { rows.addRow({1, 2, 3}); }), errnum::InvalidCall);
}

TEST(RecordsetTest, CloneSharesRowsButKeepsItsOwnCursor) {
    Recordset rows = threeOrders();
    rows.moveLast();
    Recordset copy = rows.clone();
    // The clone starts at the first row while the original stays on C.
    EXPECT_EQ(copy.field("ORDERID").toText(), "A");
    EXPECT_EQ(rows.field("ORDERID").toText(), "C");

    copy.addRow({"D", 2});
    EXPECT_EQ(copy.field("ORDERID").toText(), "D");
    // The row added through the copy is in the shared rows, but the original's cursor does not
    // move.
    EXPECT_EQ(rows.recordCount(), 4u);
    EXPECT_EQ(rows.field("ORDERID").toText(), "C");
    rows.moveNext();
    EXPECT_EQ(rows.field("ORDERSTATUS").toInt32(), 2);

    copy.setField("ORDERSTATUS", 9);
    // Both cursors now stand on D, so the change made through the copy shows in the original.
    EXPECT_EQ(rows.field("ORDERSTATUS").toInt32(), 9);
}

TEST(DictionaryTest, KeepsOrderAndComparesKeysExactly) {
    Dictionary form;
    form.add("header", 1);
    form.add("lines", 2);
    form.add("Header", 3);
    EXPECT_EQ(form.count(), 3u);
    EXPECT_EQ(form.item("Header").toInt32(), 3);
    EXPECT_FALSE(form.exists("HEADER"));
    EXPECT_EQ(test::failureNumberOf([&] { form.add("lines", 4); }), errnum::DuplicateKey);
    EXPECT_EQ(test::failureNumberOf([&] { form.item("footer_text"); }), errnum::ItemNotFound);
    EXPECT_EQ(test::failureNumberOf([&] { form.remove("footer_text"); }), errnum::ItemNotFound);

    form.set("lines", 5);
    // set replaces an existing key in place and appends a new one, so after header is removed the
    // order is lines, Header, footer_text.
    form.set("footer_text", "x");
    form.remove("header");
    std::string keys;
    for (const auto& [key, item] : form.entries()) keys += key + "=" + item.toText() + ";";
    EXPECT_EQ(keys, "lines=5;Header=3;footer_text=x;");
}

// Past a few entries the keys are hashed: order, duplicates, removal and replacement must
// behave exactly as in a small dictionary.
TEST(DictionaryTest, LargeDictionaryKeepsOrderThroughRemovalsAndReplacements) {
    Dictionary orders;
    for (int i = 0; i < 1000; ++i) orders.add("W" + std::to_string(i), i);
    EXPECT_EQ(test::failureNumberOf([&] { orders.add("W999", 0); }), errnum::DuplicateKey);
    // Removes each key whose number divides by 3 from W0 to W999, 334 keys, W999 among them.
    for (int i = 0; i < 1000; i += 3) orders.remove("W" + std::to_string(i));
    orders.set("W1", "one");
    orders.set("W1000", 1000);
    EXPECT_FALSE(orders.exists("W0"));
    EXPECT_FALSE(orders.exists("w1"));
    EXPECT_EQ(orders.item("W1").toText(), "one");
    EXPECT_EQ(orders.item("W998").toInt32(), 998);
    EXPECT_EQ(test::failureNumberOf([&] { orders.item("W999"); }), errnum::ItemNotFound);
    // 1000 added, 334 removed, W1000 added by set, W1 only replaced: 667.
    ASSERT_EQ(orders.count(), 1000u - 334u + 1u);
    EXPECT_EQ(orders.entries()[0].first, "W1");
    EXPECT_EQ(orders.entries()[1].first, "W2");
    // W0 and W3 were removed, so the first three keys are W1, W2, W4.
    EXPECT_EQ(orders.entries()[2].first, "W4");
    EXPECT_EQ(orders.entries().back().first, "W1000");
    for (const auto& [key, item] : orders.entries()) EXPECT_TRUE(orders.exists(key)) << key;
}

}  // namespace
}  // namespace qel
