// The simulated ERP: what it keeps from a confirmed export file and how it answers allocation
// and billing-step requests for the behaviour set per product and per order.
#include "sim/backend/erp_state.h"

#include <gtest/gtest.h>

#include "sim/backend/erp_export_orders.h"
#include "tests/support/test_shop.h"

namespace qel::sim {
namespace {

class ErpStateTest : public ::testing::Test {
protected:
    // folder is declared before erp, so the directory exists before ErpState uses its path.
    ErpStateTest() : erp(folder.path() + "/erp.db") {
        erp.recordSalesOrder({"1", "W1", "S00000001", {{1, "WID-100"}, {2, "GEAR-200"}}});
    }
    test::TempDir folder;
    ErpState erp;
};

TEST_F(ErpStateTest, AllocationFollowsTheBehaviourOfTheOrderOverItsProduct) {
    struct Case {
        const char* name;
        ErpBehaviour product;
        ErpBehaviour order;
        std::vector<int32_t> answers;  // one allocation attempt each
    };
    // In "after 3 attempts", calls 1 and 2 answer 1, call 3 allocates, and call 4 finds the line
    // already allocated. The kx error case answers 3 without ever allocating.
    const std::vector<Case> cases = {
        {"default allocates at once", {}, {}, {0, 0}},
        {"never", {"product", "WID-100", ErpAllocation::Never, {}, {}, {}}, {}, {1, 1, 1}},
        {"after 3 attempts",
         {"product", "WID-100", ErpAllocation::AfterAttempts, 3, {}, {}},
         {},
         {1, 1, 0, 0}},
        {"kx error 3 on every attempt", {}, {"order", "W1", {}, {}, {}, 3}, {3, 3}},
        {"order at once over product never",
         {"product", "WID-100", ErpAllocation::Never, {}, {}, {}},
         {"order", "S00000001", ErpAllocation::AtOnce, {}, {}, {}},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        erp.clearAllBehaviour();
        erp.recordSalesOrder({"1", "W1", "S00000001", {{1, "WID-100"}}});
        if (!c.product.scope.empty()) erp.setBehaviour(c.product);
        if (!c.order.scope.empty()) erp.setBehaviour(c.order);
        for (size_t attempt = 0; attempt < c.answers.size(); ++attempt)
            EXPECT_EQ(erp.allocate("S00000001", 1), c.answers[attempt]) << "attempt " << attempt + 1;
    }
    // S00000001 was recorded with line records, so an unknown line number is not created and the
    // call answers 2.
    EXPECT_EQ(erp.allocate("S00000001", 9), 2) << "a line the ERP does not know";
    EXPECT_EQ(erp.allocate("S99999999", 1), 2);

    erp.recordSalesOrder({"3", "W2", "S00000002", {}});  // its export message listed no lines
    EXPECT_EQ(erp.allocate("S00000002", 4), 0) << "taken as first asked for";
    EXPECT_EQ(erp.updateOrderStatus("S00000002", 4, 70).success, 1);
}

TEST_F(ErpStateTest, BillingStepAnswers) {
    // The line exists but is not allocated, so the call answers 20 before the step is checked.
    EXPECT_EQ(erp.updateOrderStatus("S00000001", 1, 70).reasonCode, 20) << "not allocated yet";
    ASSERT_EQ(erp.allocate("S00000001", 1), 0);
    ErpStatusAnswer answer = erp.updateOrderStatus("S00000001", 1, 70);
    EXPECT_EQ(answer.success, 1);
    EXPECT_EQ(answer.reasonCode, 0);
    // STEP is now 70, and asking for 70 again answers 10.
    answer = erp.updateOrderStatus("S00000001", 1, 70);
    EXPECT_EQ(answer.success, 0);
    EXPECT_EQ(answer.reasonCode, 10) << "already at the step";
    answer = erp.updateOrderStatus("S00000001", 7, 70);
    EXPECT_EQ(answer.success, 0);
    EXPECT_EQ(answer.reasonCode, 0) << "unknown line";

    ASSERT_EQ(erp.allocate("S00000001", 2), 0);
    erp.setBehaviour({"product", "GEAR-200", {}, {}, 30, {}});
    EXPECT_EQ(erp.updateOrderStatus("S00000001", 2, 70).reasonCode, 30);
    // setBehaviour merges, so the new allocation setting keeps the billing reason 30 in the same
    // single row.
    erp.setBehaviour({"product", "GEAR-200", ErpAllocation::Never, {}, {}, {}});  // merged, reason kept
    ASSERT_EQ(erp.behaviours().size(), 1u);
    EXPECT_EQ(erp.behaviours()[0].billingReason, 30);
    erp.clearBehaviour("product", "GEAR-200");
    EXPECT_EQ(erp.updateOrderStatus("S00000001", 2, 70).success, 1);
}

TEST_F(ErpStateTest, KeepsTheLinesOfTheConfirmedOrdersOfAnExportFile) {
    BackendExchange edi;
    edi.bisid = "3";
    edi.fieldSeparator = ";";
    // The expected results require padded part numbers to be trimmed and each line number to come
    // from its LIN record.
    const std::string content =
        "ENV;W7;NET;WWW;ORDER;SO;\r\nLIN;W7;1;WID-100     ;ZZ;2;PCE\r\nLIN;W7;3;         "
        "GEAR-200;ZZ;1;PCE\r\n"
        "ENV;W8;NET;WWW;ORDER;SO;\r\nLIN;W8;1;CAB-300;ZZ;1;PCE\r\n";
    // The map gives the sales order number for each web order id in the file.
    auto orders = salesOrdersOfExport(edi, content, {{"W7", "S00000010"}, {"W8", "S00000011"}});
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].lines, (std::vector<ErpOrderLine>{{1, "WID-100"}, {3, "GEAR-200"}}));
    EXPECT_EQ(orders[1].salesOrderNr, "S00000011");
    EXPECT_EQ(orders[1].bisid, "3");

    BackendExchange xml;
    xml.xmlExport = true;
    const std::string document =
        "<BizTalk><Body><QelSalesOrders><Order><OrderHeader><order_id>W9</order_id></OrderHeader><OrderLines>"
        "<Orderline><partnumber>WID-100</partnumber></Orderline><Orderline><partnumber>CAB-300</partnumber>"
        "</Orderline></OrderLines></Order></QelSalesOrders></Body></BizTalk>";
    orders = salesOrdersOfExport(xml, document, {{"W9", "S00000012"}});
    ASSERT_EQ(orders.size(), 1u);
    // In the XML export the lines carry no numbers, and the test expects them numbered 1, 2 in
    // document order.
    EXPECT_EQ(orders[0].lines, (std::vector<ErpOrderLine>{{1, "WID-100"}, {2, "CAB-300"}}));
}

}  // namespace
}  // namespace qel::sim
