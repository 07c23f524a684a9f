/*
 * Checks the selections, the guarded status moves and the past-step counts against a shop that
 * SetUp seeds with one order or line at each place in the process. The first test compares each
 * selection's rows with the expected ids and checks that both countOf overloads give the same
 * number. The second runs the moves on orders at and away from their source status. The third
 * compares countPastSteps before and after one fulfilment. The last test checks
 * statusAfterConfirmation on plain values without a shop.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "orders/order_counts.h"
#include "orders/order_selections.h"
#include "orders/order_transitions.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// A shop holding one order (or line) at each place of the process, so that every selection is
// shown to take exactly its own.
class OrderStatesTest : public test::ShopTest {
protected:
    void SetUp() override {
        test::ShopTest::SetUp();
        // When shopMissing() reports true, nothing is seeded.
        if (shopMissing()) return;
        addOrder("NEW1", OrderStatus::New, 1);
        addOrder("NEW2", OrderStatus::New, 2);
        // NEWX has no BIS, so it is expected both in the every-BIS export selection and through
        // the `BISID IS NULL` branch for BIS 1.
        addOrder("NEWX", OrderStatus::New, std::nullopt);
        addOrder("EXP", OrderStatus::Exported, 1);
        addOrder("ACK", OrderStatus::AwaitingAcknowledgement, 1, "https://127.0.0.1/ack");
        // Without an acknowledgement URL this order stays out of ordersWaitingForAcknowledgement,
        // which leaves ACK as its only row.
        addOrder("ACKNOURL", OrderStatus::AwaitingAcknowledgement, 1);
        addOrder("DONE", OrderStatus::Acknowledged, 1);
        addOrder("CARD", OrderStatus::InFulfilment, 1, std::nullopt, "SO-1");
        addLine("CARD", 1, LineStatus::AwaitingAllocation);
        addLine("CARD", 2, LineStatus::Allocated);
        addLine("CARD", 3, LineStatus::Captured);
        // NOSO has no sales order number, so its line awaiting allocation stays out of
        // linesWaitingForAllocation and only CARD/1 is expected.
        addOrder("NOSO", OrderStatus::InFulfilment, 1);
        addLine("NOSO", 1, LineStatus::AwaitingAllocation);
        addOrder("BILLED", OrderStatus::InFulfilment, 1, std::nullopt, "SO-2");
        addLine("BILLED", 1, LineStatus::Billed);
        // A CaptureRefused line counts as past Billed, so BILLED has no open line and is the one
        // order expected from ordersReadyToFulfil.
        addLine("BILLED", 2, LineStatus::CaptureRefused);
        // This order is at CaptureRefused, not InFulfilment, so its allocated line is outside
        // linesReadyToCharge and markFulfilled does not move it.
        addOrder("REFUSED", OrderStatus::CaptureRefused, 1, std::nullopt, "SO-3");
        addLine("REFUSED", 1, LineStatus::Allocated);
    }
    void addOrder(const std::string& id, OrderStatus status, std::optional<int> bisid,
                  std::optional<std::string> ackUrl = std::nullopt,
                  std::optional<std::string> salesOrder = std::nullopt) {
        // An absent optional becomes a null Variant, so the column is stored as NULL.
        shop().db().execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, ACKNOWLEDGEMENTURL, SALESORDERNR) "
            "VALUES (?, ?, ?, ?, ?)",
            {id, Variant(toNumber(status)), bisid ? Variant(*bisid) : Variant(),
             ackUrl ? Variant(*ackUrl) : Variant(), salesOrder ? Variant(*salesOrder) : Variant()});
    }
    void addLine(const std::string& id, int lineNr, LineStatus status) {
        shop().db().execute("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES (?, ?, ?)",
                            {id, lineNr, Variant(toNumber(status))});
    }
    // Builds keys of the form "ID" for order selections and "ID/NR" for line selections; a
    // multiset keeps any duplicate row visible to the comparison.
    std::multiset<std::string> rowsOf(const OrderSelection& selection) {
        const bool lines = selection.unit == "lines";
        Recordset rows = select(shop().db(), selection,
                                lines ? "ORDERHEADER.ORDERID AS ID, ORDERLINE.LINENR AS NR" : "ORDERID AS ID");
        std::multiset<std::string> found;
        for (; !rows.eof(); rows.moveNext())
            found.insert(rows.field("ID").toText() + (lines ? "/" + rows.field("NR").toText() : ""));
        return found;
    }
    OrderStatus statusOf(const std::string& id) {
        return *orderStatusOf(
            shop().db().query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {id}).field("ORDERSTATUS"));
    }
};

TEST_P(OrderStatesTest, EachStepSelectsWhatWaitsForItAndCountsTheSame) {
    const struct {
        const char* step;
        OrderSelection selection;
        std::multiset<std::string> expected;
    } cases[] = {
        {"export, every BIS", ordersWaitingForExport(), {"NEW1", "NEW2", "NEWX"}},
        {"export, BIS 1", ordersWaitingForExport(1), {"NEW1", "NEWX"}},
        {"acknowledgement", ordersWaitingForAcknowledgement(), {"ACK"}},
        {"allocation", linesWaitingForAllocation(), {"CARD/1"}},
        {"payment", linesReadyToCharge(), {"CARD/2"}},
        {"status pass", linesWaitingForBillingReport(), {"CARD/3"}},
        {"fulfilment", ordersReadyToFulfil(), {"BILLED"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rowsOf(c.selection), c.expected) << c.step;
        // Both countOf overloads are checked: the one on the test's own connection and the one
        // that opens a connection from the string.
        EXPECT_EQ(countOf(shop().db(), c.selection), static_cast<int64_t>(c.expected.size())) << c.step;
        EXPECT_EQ(countOf(shop().connectionString(), c.selection), static_cast<int64_t>(c.expected.size()))
            << c.step;
    }
    // NEWX, NEW1 and NEW2 are the three new orders; the "" key holds the order that has no BIS.
    const std::map<std::string, int64_t> byBis{{"", 1}, {"1", 1}, {"2", 1}};
    EXPECT_EQ(countWaitingForExportByBis(shop().connectionString()), byBis);
}

TEST_P(OrderStatesTest, MovesTakeOnlyOrdersStillAtTheStatusTheyLeave) {
    Connection& db = shop().db();
    // Export: the exported order and the unknown id are left alone; the BIS is set on the way.
    Recordset marked = markExported(db, {Variant("NEW1"), Variant("EXP"), Variant("NONE")}, Variant(7));
    std::set<std::string> markedIds;
    for (; !marked.eof(); marked.moveNext()) markedIds.insert(marked.field("ORDERID").toText());
    EXPECT_EQ(markedIds, std::set<std::string>{"NEW1"});
    EXPECT_EQ(statusOf("NEW1"), OrderStatus::Exported);
    EXPECT_EQ(db.query("SELECT BISID FROM ORDERHEADER WHERE ORDERID = 'NEW1'").field("BISID").toInt32(), 7);
    // NEW1 is already Exported after the call above, so the guarded update changes 0 rows; NEWX is
    // still New and changes 1.
    EXPECT_EQ(markOneExported(db, "NEW1", std::nullopt), 0);
    EXPECT_EQ(markOneExported(db, "NEWX", std::nullopt), 1);
    // NEW1 is now exported, so NEW2 is the only listed id still New and is the first row.
    EXPECT_EQ(stillWaitingForExport(db, {Variant("NEW1"), Variant("NEW2")}).field("ORDERID").toText(), "NEW2");

    // Confirmation: only an exported order takes its next status and sales order.
    Command confirm = prepareConfirmedMark(db);
    EXPECT_EQ(markConfirmed(confirm, "EXP", OrderStatus::InFulfilment, "SO-9"), 1);
    // EXP left Exported one call earlier, so a second confirmation matches nothing; NEW2 was never
    // exported and also gives 0.
    EXPECT_EQ(markConfirmed(confirm, "EXP", OrderStatus::Confirmed, "SO-10"), 0);
    EXPECT_EQ(markConfirmed(confirm, "NEW2", OrderStatus::Confirmed, "SO-11"), 0);
    EXPECT_EQ(statusOf("EXP"), OrderStatus::InFulfilment);
    EXPECT_EQ(statusOf("NEW2"), OrderStatus::New);

    // Fulfilment: an order refused in between is not fulfilled by a pass that selected it before.
    Command fulfil = prepareFulfilledMark(db);
    EXPECT_EQ(markFulfilled(fulfil, "BILLED"), 1);
    // REFUSED is at CaptureRefused, not InFulfilment, so the guard in the update rejects it.
    EXPECT_EQ(markFulfilled(fulfil, "REFUSED"), 0);
    EXPECT_EQ(statusOf("BILLED"), OrderStatus::Fulfilled);
    EXPECT_EQ(statusOf("REFUSED"), OrderStatus::CaptureRefused);
}

TEST_P(OrderStatesTest, PastStepCountsGrowOnlyThroughTheirOwnStep) {
    const PastStepCounts before = countPastSteps(shop().connectionString());
    // 11 seeded orders less the 3 new ones give 8; the allocated count of 5 below is the 7 seeded
    // lines less the 2 awaiting allocation.
    EXPECT_EQ(before.exported, 8);  // every order but the three new ones
    EXPECT_EQ(before.confirmed, 7);
    EXPECT_EQ(before.acknowledged, 1);
    EXPECT_EQ(before.allocated, 5);  // lines past awaiting allocation
    EXPECT_EQ(before.billed, 1);
    EXPECT_EQ(before.fulfilled, 0);
    Command fulfil = prepareFulfilledMark(shop().db());
    markFulfilled(fulfil, "BILLED");
    // Subtracting the two snapshots leaves only what changed; one fulfilment should raise
    // fulfilled alone.
    const PastStepCounts moved = countPastSteps(shop().connectionString()) - before;
    EXPECT_EQ(moved.fulfilled, 1);
    EXPECT_EQ(moved.exported + moved.confirmed + moved.acknowledged + moved.allocated + moved.billed, 0);
}

INSTANTIATE_SHOP_TEST(OrderStatesTest);

TEST(StatusAfterConfirmation, CardOrdersGoToFulfilmentRequisitionOrdersWaitForTheirAcknowledgement) {
    const struct {
        Variant paymentMethod;
        Variant url;
        OrderStatus expected;
    } cases[] = {
        {Variant(2), Variant(), OrderStatus::InFulfilment},
        {Variant("2"), Variant("https://127.0.0.1/ack"), OrderStatus::InFulfilment},
        {Variant(1), Variant("https://127.0.0.1/ack"), OrderStatus::AwaitingAcknowledgement},
        {Variant(), Variant(""), OrderStatus::Confirmed},
        {Variant(), Variant(), OrderStatus::Confirmed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusAfterConfirmation(c.paymentMethod, c.url), c.expected) << textOrEmpty(c.paymentMethod);
}

}  // namespace
}  // namespace qel
