// The status pass against the simulated ERP on SQLite and PostgreSQL.
#include "backend/cc_order_status.h"

#include <memory>

#include "backend/backend_test_shop.h"
#include "orders/order_claims.h"

namespace qel {
namespace {

using test::ShopLine;

// Each TEST_P runs against the simulated ERP on both databases, through INSTANTIATE_SHOP_TEST at
// the end.
class OrderStatusPassTest : public test::BackendPassTest {
protected:
    // Run's result is ignored because it is false in every case; each test checks the shop's line
    // statuses, the shop log and the ERP instead.
    void run() { CCOrderStatus().Run(); }
    void allocateInErp(const std::string& orderId, int32_t lineNr) {
        // The backend order number is "S" plus the shop order id, as the logged texts
        // "SalesOrderNr.: SW1" show. A failing ASSERT here leaves only this helper, not the test.
        ASSERT_EQ(erp().allocate("S" + orderId, lineNr), 0);
    }
};

TEST_P(OrderStatusPassTest, NoBilledLineReadsNoParameterAndLogsNothing) {
    setParameter("BackendSalesOrderType BillingStepNumber", "");  // would be logged if read
    addOrder("W1", 1, {{1, 1}, {2, 3}});
    // The fifth argument sets the order status; without it an order is in fulfilment, as every
    // other test relies on.
    addOrder("W2", 1, {{1, 2}}, 1);  // billed line, but the order is not in fulfilment
    run();
    EXPECT_TRUE(shop().logEntries().empty());
    EXPECT_EQ(lineStatus("W2", 1), 2);
}

TEST_P(OrderStatusPassTest, EmptyStepParameterLogsOneErrorAndCallsNoBackend) {
    // A value of blanks counts as not filled, the same as an empty one.
    setParameter("BackendSalesOrderType BillingStepNumber", "  ");
    addOrder("W1", 1, {{1, 2}});
    allocateInErp("W1", 1);
    run();
    const auto entries = shop().logEntries();
    ASSERT_EQ(entries.size(), 1u);
    // Pass-ending failures log at severity 0, while refused lines log at 2 (see the tests below).
    EXPECT_EQ(entries[0].value("severity", -1), 0);
    EXPECT_NE(entries[0]
                  .value("text", "")
                  .find("Ondrel parameter 'BackendSalesOrderType BillingStepNumber' is not "
                        "filled, backend Sales Order Line Status cannot be updated."),
              std::string::npos);
    EXPECT_EQ(lineStatus("W1", 1), 2);
    Recordset erpLines = erp().lines();
    // STEP still 0 shows that no backend call was made for the single ERP line.
    EXPECT_EQ(erpLines.field("STEP").toInt32(), 0);
}

TEST_P(OrderStatusPassTest, EveryKindMovesAcceptedLinesToBilled) {
    struct Case {
        const char* orderId;
        int bisid;
    };
    // BIS 2 and 5 are left out because they fail differently (see the two tests below).
    const std::vector<Case> cases = {{"W1", 1}, {"W3", 3}, {"W4", 4}};
    for (const Case& c : cases) {
        addOrder(c.orderId, c.bisid, {{1, 2}, {2, 2}});
        allocateInErp(c.orderId, 1);
        allocateInErp(c.orderId, 2);
    }
    run();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orderId);
        EXPECT_EQ(lineStatus(c.orderId, 1), 3);
        EXPECT_EQ(lineStatus(c.orderId, 2), 3);
    }
    EXPECT_TRUE(shop().logEntries().empty());
    // 70 is the billing step from the fixture's parameter, the same number the W3 refusal text
    // quotes.
    for (Recordset lines = erp().lines(); !lines.eof(); lines.moveNext())
        EXPECT_EQ(lines.field("STEP").toInt32(), 70);
}

TEST_P(OrderStatusPassTest, RefusedLinesStayBilledWithTheirReason) {
    struct Case {
        const char* orderId;
        int bisid;
        bool allocated;
        std::optional<int32_t> billingReason;
        const char* reason;
    };
    // W1 is refused only because it was never allocated; the others are allocated, and the ERP is
    // told to answer with the case's reason code.
    const std::vector<Case> cases = {
        {"W1", 1, false, {}, "Backend Sales Order Line not yet acknowledged"},
        {"W3", 3, true, 30,
         "The orderstep (Ondrel parameter 'BackendSalesOrderType BillingStepNumber' 70) is not part of the "
         "ordertype"},
        {"W4", 4, true, 100,
         "Sales-Order Parameter 'Step Size for Sales Order Lines' is not defined in the Backend,"},
        {"W5", 1, true, 40, "Update Backend Sales Order Line was unsuccessfull due to an unknown reason,"},
    };
    for (const Case& c : cases) {
        addOrder(c.orderId, c.bisid, {{1, 2}});
        if (c.allocated) allocateInErp(c.orderId, 1);
        // The ERP behaviour is scoped to this order only, so each case gets its own refusal.
        if (c.billingReason) erp().setBehaviour({"order", c.orderId, {}, {}, c.billingReason, {}});
    }
    run();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orderId);
        EXPECT_EQ(lineStatus(c.orderId, 1), 2);
        const auto entries = logged(std::string(c.reason));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].value("severity", -1), 2);
        // Every refused line's text ends with the order, line and BIS it concerns.
        EXPECT_NE(entries[0]
                      .value("text", "")
                      .find(" for SalesOrderNr.: S" + std::string(c.orderId) +
                            ", LineNr.: 1 on BIS: " + std::to_string(c.bisid)),
                  std::string::npos);
    }
}

TEST_P(OrderStatusPassTest, ReasonTenCountsAsSuccess) {
    addOrder("W1", 3, {{1, 2}});
    allocateInErp("W1", 1);
    // This call moves the line to step 70 itself; the second call then answers reason 10 because
    // the line already stands there, and the pass must count that as a success.
    ASSERT_EQ(erp().updateOrderStatus("SW1", 1, 70).success, 1);  // the line already stands at the step
    ASSERT_EQ(erp().updateOrderStatus("SW1", 1, 70).reasonCode, 10);
    run();
    EXPECT_EQ(lineStatus("W1", 1), 3);
    EXPECT_TRUE(shop().logEntries().empty());
}

TEST_P(OrderStatusPassTest, UnknownKindLogsNoValidBisAndTheReasonZeroLine) {
    // BIS 5 is a kind no adapter serves: the line stays at 2 and gets two entries, a severity-0
    // "No Valid BIS" and a severity-2 reason for reason code 0.
    addOrder("W5", 5, {{1, 2}});
    run();
    EXPECT_EQ(lineStatus("W5", 1), 2);
    const auto invalid = logged("No Valid BIS for SalesOrderNr.: SW5, LineNr.: 1 on BIS: 5");
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0].value("severity", -1), 0);
    const auto reason = logged(
        "Orderline not found in the Backend, Backend sales order line status cannot be updated, "
        "for SalesOrderNr.: SW5, LineNr.: 1 on BIS: 5");
    ASSERT_EQ(reason.size(), 1u);
    EXPECT_EQ(reason[0].value("severity", -1), 2);
}

TEST_P(OrderStatusPassTest, KxInstanceWithoutComponentIdEndsThePass) {
    addOrder("W2", 2, {{1, 2}});
    allocateInErp("W2", 1);
    run();
    EXPECT_EQ(lineStatus("W2", 1), 2);
    const auto entries = logged("Property value 'componentid' not set for BIS Instance '2'");
    ASSERT_EQ(entries.size(), 1u);
    // The missing componentid ends the pass with exactly one entry in the whole log.
    EXPECT_EQ(shop().logEntries().size(), 1u);
}

TEST_P(OrderStatusPassTest, BackendFailureEndsThePassWithItsLine) {
    addOrder("W1", 1, {{1, 2}});
    shop().db().execute("DELETE FROM BISINSTANCE WHERE BISID = 1");  // SelectBackend fails
    run();
    EXPECT_EQ(lineStatus("W1", 1), 2);
    // A backend error ends the pass at severity 0, naming the call and the line it was made for.
    const auto entries = logged("UpdateOrderStatusBOI('SW1', '1) on BIS '1': Backend returned error: '");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value("severity", -1), 0);
}

TEST_P(OrderStatusPassTest, AnOrderAnotherWorkerClaimedIsLeftToIt) {
    addOrder("W1", 1, {{1, 2}});
    allocateInErp("W1", 1);
    // Another worker (a session of its own, as another process would have) holds the order.
    auto other = std::make_unique<OrderClaims>(shop().connectionString(), kStatusPassClaim);
    ASSERT_TRUE(other->tryClaim("W1"));
    run();
    EXPECT_EQ(lineStatus("W1", 1), 2);
    EXPECT_TRUE(shop().logEntries().empty());
    other.reset();  // the worker ends: its claims with it
    // With the claim gone, the same line moves on the next pass.
    run();
    EXPECT_EQ(lineStatus("W1", 1), 3);
}

INSTANTIATE_SHOP_TEST(OrderStatusPassTest);

}  // namespace
}  // namespace qel
