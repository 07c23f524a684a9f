// The shop's ERP components over HTTP (host/erp_http_components.h) against qelorder-sim backend
// serve and against a server that answers what no ERP would: a call answered, refused, the ERP
// down, a reply that is not the ERP's; and the allocation pass of the built qelorder when the ERP
// is down (the failure logged, the line left waiting) and when it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/erp_http_client.h"
#include "host/erp_http_components.h"
#include "platform/failure.h"
#include "platform/process/clock.h"
#include "sim/backend/erp_state.h"
#include "tests/support/failure_of.h"
#include "tests/support/http_server.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/sim_servers.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class ErpOverHttpTest : public test::ShopTest {
protected:
    bool wantsSampleData() const override { return true; }

    void SetUp() override {
        ShopTest::SetUp();
        if (shopMissing()) return;
        // W4001 confirmed by the backend (BIS 1, "kx4" with its component id): both lines wait
        // for allocation.
        shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 4, BISID = 1, SALESORDERNR = 'SO-41' WHERE ORDERID = 'W4001'");
        shop().db().execute("UPDATE ORDERLINE SET LINESTATUS = 0, ALLOCATIONDATE = NULL WHERE ORDERID = 'W4001'");
        // Authorised just now, so that the pass asks the ERP without renewing it at the gateway.
        shop().db().execute("UPDATE AUTHORIZATIONLOG SET REQUEST_DATETIME = ? WHERE MERCHANT_REF_NUMBER = 'W4001'",
                            {Variant(now())});
    }

    void pointErpAt(const std::string& url) { test::setSalesParameter(shop().db(), kErpAddressParameter, url); }

    int lineStatus(int lineNr) {
        return static_cast<int>(shop()
                                    .db()
                                    .query("SELECT LINESTATUS FROM ORDERLINE WHERE ORDERID = 'W4001' AND LINENR = ?",
                                           {lineNr})
                                    .field("LINESTATUS")
                                    .toInt64());
    }

    void knowSalesOrder() {
        sim::ErpState erp(shop().home() + "/backend-sim/erp.db");
        erp.recordSalesOrder({"1", "W4001", "SO-41", {{1, "WID-100"}, {2, "GEAR-200"}}});
    }

    test::ProcessResult allocate() { return test::runQelorder("--home '" + shop().home() + "' allocate"); }
};

TEST_P(ErpOverHttpTest, IntegrationAndBusinessObjectCallsAreAnsweredByTheSimulatedErp) {
    if (shopMissing()) return;
    knowSalesOrder();
    test::SimServerOptions erpOnly;
    erpOnly.gateway = false;
    test::SimServers sims(shop().home(), erpOnly);
    sims.pointShopAt(shop().db());

    ErpHttpAllocateIntegration allocation;
    std::vector<Variant> open{Variant("kx4 Norda 4"), Variant("tdsls4100"), Variant(-1)};
    allocation.CallByName("InitializeAction", open);
    EXPECT_EQ(open[2].toInt32(), 0);
    std::vector<Variant> line{Variant("SO-41"), Variant(1), Variant(-1)};
    allocation.CallByName("Allocate", line);
    EXPECT_EQ(line[2].toInt32(), 0);  // allocated
    std::vector<Variant> unknown{Variant("SO-99"), Variant(1), Variant(-1)};
    allocation.CallByName("Allocate", unknown);
    EXPECT_EQ(unknown[2].toInt32(), 2);  // a line the ERP does not know
    std::vector<Variant> none;
    allocation.CallByName("CloseAction", none);
    // The ERP's refusals come back with their numbers: no such operation, a call before the action.
    std::vector<Variant> nothing;
    EXPECT_EQ(test::failureOf([&] { allocation.CallByName("Reserve", nothing); }).Number, errnum::NoSuchMethod);
    EXPECT_NE(test::failureOf([&] { allocation.CallByName("Allocate", line); }).Description.find("InitializeAction"),
              std::string::npos);
    // A backend type the ERP has no integration for opens no action.
    std::vector<Variant> foreign{Variant("bc Norda BC"), Variant("x"), Variant(-1)};
    allocation.CallByName("InitializeAction", foreign);
    EXPECT_EQ(foreign[2].toInt32(), 99);

    BisInstance bis;
    bis.BISID = 3;
    bis.BackendType = "bc Norda BC";
    ErpHttpBusinessObject boi;
    boi.Open(bis, "Allocation BOI", std::make_shared<const LoadedConfiguration>());
    boi.SetParameter("OrderNumber", Variant("SO-41"));
    boi.SetParameter("PositionNumber", Variant(2));
    EXPECT_EQ(boi.Execute(), "<RESULT><RECORD><FIELD NAME=\"ErrorNumber\">0</FIELD></RECORD></RESULT>");
    ErpHttpBusinessObject wrong;
    wrong.Open(bis, "Invoice BOI", std::make_shared<const LoadedConfiguration>());
    EXPECT_NE(test::failureOf([&] { wrong.Execute(); }).Description.find("no business object interface 'Invoice BOI'"),
              std::string::npos);
}

// What reaches the pass when the ERP is not there or does not speak its wire: a failure in plain
// words naming where it was asked.
TEST_P(ErpOverHttpTest, TroubleWithTheErpIsAFailureInPlainWords) {
    if (shopMissing()) return;
    test::HttpTestServer server;
    server.answer("/integration", {200, "<html>welcome</html>", "text/html"});
    server.answer("/boi", {502, "Bad Gateway"});
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string address;
        std::string expected;
    };
    const int down = test::freeLoopbackPort();
    const std::vector<Case> cases = {
        {server.url(""), "The backend ERP at " + where + " answered with a reply that is not JSON"},
        {"http://127.0.0.1:" + std::to_string(down),
         "The backend ERP at 127.0.0.1:" + std::to_string(down) + " cannot be reached: connection refused"},
        {"", "The shop names no backend ERP (sales parameter \"Backend ERP address\")"},
    };
    for (const Case& c : cases) {
        pointErpAt(c.address);
        ErpHttpOrderIntegration order;
        std::vector<Variant> open{Variant("kx4 Norda 4"), Variant("tdsls4100"), Variant(-1)};
        EXPECT_NE(test::failureOf([&] { order.CallByName("InitializeAction", open); }).Description.find(c.expected),
                  std::string::npos)
            << c.address;
    }
    pointErpAt(server.url(""));
    ErpHttpBusinessObject boi;
    BisInstance bis;
    boi.Open(bis, "OrderStatus BOI", std::make_shared<const LoadedConfiguration>());
    EXPECT_NE(test::failureOf([&] { boi.Execute(); }).Description.find("The backend ERP at " + where + " answered HTTP 502"),
              std::string::npos);
}

TEST_P(ErpOverHttpTest, AllocationWithTheErpDownLogsTheFailureAndTheLinesWait) {
    if (shopMissing()) return;
    pointErpAt("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()));
    allocate();
    EXPECT_EQ(lineStatus(1), 0);
    EXPECT_EQ(lineStatus(2), 0);
    bool logged = false;
    for (const auto& entry : shop().logEntries())
        logged = logged || (entry["text"].get<std::string>().find("cannot be reached: connection refused") !=
                            std::string::npos);
    EXPECT_TRUE(logged);

    // The ERP back: the next pass allocates both lines.
    knowSalesOrder();
    test::SimServerOptions erpOnly;
    erpOnly.gateway = false;
    test::SimServers erp(shop().home(), erpOnly);
    erp.pointShopAt(shop().db());
    const test::ProcessResult result = allocate();
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(lineStatus(1), 1);
    EXPECT_EQ(lineStatus(2), 1);
}

INSTANTIATE_SHOP_TEST(ErpOverHttpTest);

}  // namespace
}  // namespace qel
