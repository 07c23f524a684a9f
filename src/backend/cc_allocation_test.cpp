// The allocation pass against the simulated ERP on SQLite and PostgreSQL.
#include "backend/cc_allocation.h"

#include <memory>

#include "backend/backend_test_shop.h"
#include "lib/order_status.h"
#include "orders/order_claims.h"

namespace qel {
namespace {

using test::hoursBefore;
using test::ShopLine;

// Each test runs one whole pass through Run and then reads the shop and the simulated ERP back;
// the fixture's shop, ERP and clock are shared by the helpers below.
class AllocationPassTest : public test::BackendPassTest {
protected:
    void run() { CCAllocation().Run(); }
    // Returns the ERP's ATTEMPTS count for the sales order line, or -1 when the ERP has no such
    // line, so that a line never called (0) can be told from a line the ERP does not know.
    int erpAttempts(const std::string& salesOrderNr, int32_t lineNr) {
        for (Recordset lines = erp().lines(); !lines.eof(); lines.moveNext()) {
            if (lines.field("SALESORDERNR").toText() == salesOrderNr &&
                lines.field("LINENR").toInt32() == lineNr)
                return lines.field("ATTEMPTS").toInt32();
        }
        return -1;
    }
    // Returns the text of the first entry from the pass's source with severity 2, the entry that
    // carries the pass's allocated/NOT allocated counts; "" when the pass wrote none.
    std::string summary() {
        for (const auto& entry : shop().logEntries()) {
            if (entry.value("source", "") == "QelOrderProcess.CCAllocation" &&
                entry.value("severity", -1) == 2)
                return entry.value("text", "");
        }
        return "";
    }
};

TEST_P(AllocationPassTest, NoCandidateLinesLogsNothing) {
    // The pass reads its settings only after it has found orders waiting, so an empty parameter
    // table must not lead to any log entry here.
    shop().db().execute("DELETE FROM SALESPARAMETER");  // not even read without candidates
    // W1's lines have status 1 and 2, not 0, and W2's order is not in order status 4, so neither
    // is a candidate.
    addOrder("W1", 1, {{1, 1}, {2, 2}});
    addOrder("W2", 1, {{1, 0}}, 1);  // waiting, but the order is not in fulfilment
    // W3 is written by hand, without the columns addOrder fills, so its status-0 line is not a
    // confirmed line awaiting allocation.
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID) VALUES ('W3', 4, 1)");
    shop().db().execute(
        "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES ('W3', 1, 0)");  // unconfirmed
    run();
    // No candidates means run returns before the summary, and logSummary would also write nothing
    // for zero moved and zero not allocated.
    EXPECT_TRUE(shop().logEntries().empty());
    EXPECT_TRUE(allocationDate("W2", 1).isNull());
    EXPECT_TRUE(allocationDate("W3", 1).isNull());
}

TEST_P(AllocationPassTest, ReallocationIntervalInClockHours) {
    struct Case {
        const char* orderId;
        Variant triedAt;
        bool due;
    };
    // Every line that is tried is expected to be stamped with exactly this time, so the fixture's
    // clock reads it for the whole pass.
    const DateTime now{2026, 5, 4, 10, 30, 0};
    // hoursBetween counts the clock-hour boundaries crossed: from 07:59 to 10:30 that is 3 (08,
    // 09, 10), which is under the fixture's Reallocation setting, while 4 from 06:59 is not; a
    // NULL date becomes DateTime{} and is always due.
    const std::vector<Case> cases = {
        {"W1", Variant::null(), true},
        {"W2", Variant(DateTime{2026, 5, 4, 7, 59, 0}), false},  // 3 boundaries: 08, 09, 10
        {"W3", Variant(DateTime{2026, 5, 4, 6, 59, 0}), true},   // 4 boundaries
        {"W4", Variant(hoursBefore(now, 30)), true},
    };
    for (const Case& c : cases) {
        // Each order gets one waiting line and an authorisation 1 hour old, so only the
        // reallocation interval decides which lines are tried.
        addOrder(c.orderId, 1, {{1, 0, "WID-100", c.triedAt}});
        addAuthorization(c.orderId, 1);
    }
    run();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orderId);
        EXPECT_EQ(lineStatus(c.orderId, 1), c.due ? 1 : 0);
        EXPECT_EQ(erpAttempts("S" + std::string(c.orderId), 1), c.due ? 1 : 0);
        const Variant date = allocationDate(c.orderId, 1);
        if (c.due) {
            EXPECT_EQ(date.toDate(), now);
        } else {
            EXPECT_EQ(date.toDate(), c.triedAt.toDate());
        }
    }
    // The three due lines are all allocated; the skipped W2 line is counted in neither number.
    EXPECT_NE(summary().find("3 order-Item(s) allocated and 0 order-Item(s) NOT allocated."),
              std::string::npos)
        << logText();
}

TEST_P(AllocationPassTest, BackendKindsDecideTheOutcome) {
    struct Case {
        const char* orderId;
        int bisid;
        std::optional<int32_t> kxError;
        bool lineKnown;  // the ERP knows the sales order line
        bool allocated;
        const char* logged;  // an error entry holding this, or nullptr for none
    };
    // BIS 1 is a kx backend whose error codes are logged with their BackendErrorText, BIS 3 and 4
    // log nothing when the line is unknown, and BIS 5 has no adapter, which gives the empty error
    // text.
    const std::vector<Case> cases = {
        {"W1", 1, {}, true, true, nullptr},
        {"W2", 1, 3, true, false,
         "[backendorderid=SW2 lineid=1 bisid=1] Backend returned error: 'No tdsls000 parameter data.'"},
        {"W3", 3, {}, true, true, nullptr},
        {"W4", 4, {}, true, true, nullptr},
        {"W5", 3, {}, false, false, nullptr},  // bc: no RECORD in the answer
        {"W6", 4, {}, false, false, nullptr},  // gr: no RECORD
        {"W7", 5, {}, true, false, "[backendorderid=SW7 lineid=1 bisid=5] Backend returned error: ''"},
        {"W8", 1, 5, true, false, "Backend returned error: 'No order line found after committing.'"},
    };
    for (const Case& c : cases) {
        addOrder(c.orderId, c.bisid, {{1, 0}});
        addAuthorization(c.orderId, 2);
        if (!c.lineKnown)
            erp().recordSalesOrder(
                {std::to_string(c.bisid), c.orderId, "S" + std::string(c.orderId), {{9, "WID-100"}}});
        // Makes the kx backend answer this order with the given error code instead of allocating.
        if (c.kxError) erp().setBehaviour({"order", c.orderId, {}, {}, {}, c.kxError});
    }
    run();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orderId);
        EXPECT_EQ(lineStatus(c.orderId, 1), c.allocated ? 1 : 0);
        // A line that is not allocated is still marked as attempted with the current time.
        EXPECT_FALSE(allocationDate(c.orderId, 1).isNull()) << "every line tried is stamped";
        if (c.logged) {
            const auto entries = logged(c.logged);
            ASSERT_EQ(entries.size(), 1u);
            // Error entries are written with severity 0, unlike the summary's 2.
            EXPECT_EQ(entries[0].value("severity", -1), 0);
            EXPECT_NE(entries[0]
                          .value("text", "")
                          .find("QelOrderProcess.CCAllocation.Allocation :[backendorderid="),
                      std::string::npos);
        }
    }
    // W1, W3 and W4 are allocated; the other five are stamped and counted as NOT allocated.
    EXPECT_NE(summary().find("3 order-Item(s) allocated and 5 order-Item(s) NOT allocated."),
              std::string::npos)
        << logText();
}

// BIS 6 has export type "1", so its lines are stamped without a backend call, and their default
// reply counts them as NOT allocated.
TEST_P(AllocationPassTest, XmlMessageTypeStampsTheDateOnly) {
    addOrder("W1", 6, {{1, 0}, {2, 0}});
    addAuthorization("W1", 2);
    run();
    for (int32_t line : {1, 2}) {
        EXPECT_EQ(lineStatus("W1", line), 0);
        EXPECT_FALSE(allocationDate("W1", line).isNull());
        EXPECT_EQ(erpAttempts("SW1", line), 0) << "no backend call";
    }
    EXPECT_NE(summary().find("0 order-Item(s) allocated and 2 order-Item(s) NOT allocated."),
              std::string::npos)
        << logText();
}

// BIS 2's backend has no componentid: readRound stops at W2, W1's move is still written and
// committed, and W3 is never read.
TEST_P(AllocationPassTest, MissingComponentIdEndsThePassKeepingEarlierLines) {
    addOrder("W1", 1, {{1, 0}});
    addOrder("W2", 2, {{1, 0}});
    addOrder("W3", 1, {{1, 0}});
    for (const char* id : {"W1", "W2", "W3"}) addAuthorization(id, 2);
    run();
    EXPECT_EQ(lineStatus("W1", 1), 1);
    EXPECT_FALSE(allocationDate("W1", 1).isNull());
    EXPECT_EQ(lineStatus("W2", 1), 0);
    EXPECT_TRUE(allocationDate("W2", 1).isNull());
    EXPECT_TRUE(allocationDate("W3", 1).isNull());
    ASSERT_EQ(
        logged("QelOrderProcess.CCAllocation: Property value 'componentid' not set for BIS Instance '2'")
            .size(),
        1u);
    // workRound returns false, so forEachClaimedRound ends early and run returns before
    // logSummary.
    EXPECT_EQ(summary(), "") << "the pass ended before its summary";
}

TEST_P(AllocationPassTest, FailedReauthorisationSkipsTheOrdersLaterLines) {
    // No successful authorisation at all: re-authorisation finds nothing to renew and fails.
    addOrder("W1", 1, {{1, 0}, {2, 0}, {3, 0}});
    // The only authorisation is refused (AUTH_RCODE 0), so the order has no valid one and its
    // re-authorisation fails.
    addAuthorization("W1", 1, 0);  // a refused one does not count
    addOrder("W2", 1, {{1, 0}});
    addAuthorization("W2", 1);
    run();
    // authorisationHolds' result is not used for the line that called it; only the order's later
    // lines are skipped as held.
    EXPECT_EQ(lineStatus("W1", 1), 1) << "the line that asked still goes to the backend";
    EXPECT_FALSE(allocationDate("W1", 1).isNull());
    for (int32_t line : {2, 3}) {
        EXPECT_EQ(lineStatus("W1", line), 0);
        EXPECT_TRUE(allocationDate("W1", line).isNull());
    }
    EXPECT_EQ(lineStatus("W2", 1), 1) << "other orders go on";
    EXPECT_NE(summary().find("2 order-Item(s) allocated and 0 order-Item(s) NOT allocated."),
              std::string::npos)
        << logText();
}

TEST_P(AllocationPassTest, ExpiredAuthorisationIsRenewedThroughThePaymentClass) {
    addOrder("W1", 1, {{1, 0}, {2, 0}});
    // 200 hours is past the 168-hour hard expiration used here, so both orders are re-authorised
    // through CCPayment.
    addAuthorization("W1", 200);
    addOrder("W2", 1, {{1, 0}, {2, 0}, {3, 0}});
    addAuthorization("W2", 200, 1, "4000000000000002");  // the gateway refuses this card
    run();

    for (int32_t line : {1, 2}) EXPECT_EQ(lineStatus("W1", line), 1);
    Recordset renewed = shop().db().query(
        "SELECT COUNT(*) AS N FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = 'W1' AND AUTH_RCODE = 1");
    // Two successful entries for W1: the stored authorisation and its renewal.
    EXPECT_EQ(renewed.field("N").toInt32(), 2) << "the renewal is logged";

    EXPECT_EQ(shop()
                  .db()
                  .query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = 'W2'")
                  .field("ORDERSTATUS")
                  .toInt32(),
              toNumber(OrderStatus::ReauthorizationRefused));
    // W2's refused renewal sets its order status, but its first line was already sent to the
    // backend.
    EXPECT_EQ(lineStatus("W2", 1), 1) << "the line that asked still goes to the backend";
    for (int32_t line : {2, 3}) {
        EXPECT_EQ(lineStatus("W2", line), 0);
        EXPECT_TRUE(allocationDate("W2", line).isNull());
    }
    // W1's two lines and W2's first line make the three allocated; W2's held lines are not
    // counted.
    EXPECT_NE(summary().find("3 order-Item(s) allocated and 0 order-Item(s) NOT allocated."),
              std::string::npos)
        << logText();
}

// An order whose expired authorisation cannot be renewed as stored (no merchant for its
// currency, a NULL where the request needs a value) holds that order's lines only: the orders
// after it are still allocated in the same pass.
TEST_P(AllocationPassTest, UnusableAuthorizationHoldsOnlyItsOwnOrder) {
    struct Case {
        const char* name;
        const char* spoil;  // SQL that spoils W1's authorisation
        const char* cause;  // in the logged entry
    };
    for (const Case& c : {Case{"no merchant for the currency", "UPDATE AUTHORIZATIONLOG SET CURRENCY = 'JPY'",
                               "There is no valid MerchantId for Currency: JPY"},
                          Case{"NULL state", "UPDATE AUTHORIZATIONLOG SET BILL_STATE = NULL", "Null"}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables and an empty log, as both cases reuse the order ids
        // W1 and W2.
        shop().db().execute("DELETE FROM AUTHORIZATIONLOG");
        shop().db().execute("DELETE FROM ORDERLINE");
        shop().db().execute("DELETE FROM ORDERHEADER");
        shop().clearLog();
        addOrder("W1", 1, {{1, 0}, {2, 0}});
        addAuthorization("W1", 200);  // expired: re-authorised
        shop().db().execute(c.spoil);
        addOrder("W2", 1, {{1, 0}, {2, 0}});
        addAuthorization("W2", 2);
        run();
        EXPECT_EQ(lineStatus("W1", 1), 1) << "the line that asked still goes to the backend";
        EXPECT_EQ(lineStatus("W1", 2), 0);
        for (int32_t line : {1, 2}) EXPECT_EQ(lineStatus("W2", line), 1) << "the later order is allocated";
        const auto entries =
            logged("QelOrderProcess.CCAllocation.Allocation [backendorderid=SW1 lineid=1 bisid=1]");
        ASSERT_EQ(entries.size(), 1u) << logText();
        EXPECT_NE(entries[0].value("text", "").find(c.cause), std::string::npos) << logText();
        // W1's first line and both W2 lines make three, showing the held order did not end the
        // pass.
        EXPECT_NE(summary().find("3 order-Item(s) allocated"), std::string::npos) << logText();
    }
}

TEST_P(AllocationPassTest, ValidAuthorizationIsYoungerThanTheHardExpiration) {
    struct Case {
        const char* orderId;
        std::vector<std::pair<int, int>> authorizations;  // hours ago, AUTH_RCODE
        bool valid;
    };
    // With a limit of 168 hours the comparison is strict: 167 is valid and 168 is not; only
    // AUTH_RCODE 1 counts, and W5 has no authorisation at all.
    const std::vector<Case> cases = {
        {"W1", {{167, 1}}, true},          {"W2", {{168, 1}}, false},
        {"W3", {{300, 1}, {2, 0}}, false},  // the refused one is newer but does not count
        {"W4", {{300, 1}, {5, 1}}, true},  {"W5", {}, false},
    };
    for (const Case& c : cases)
        for (const auto& [hours, rcode] : c.authorizations) addAuthorization(c.orderId, hours, rcode);
    CCAllocation allocation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orderId);
        EXPECT_EQ(allocation.OrderHasValidAuthorization(c.orderId, 168, shop().db()).toBool(), c.valid);
    }
    EXPECT_EQ(allocation.OrderExportType(6), "1");
    EXPECT_EQ(allocation.OrderExportType(1), "0");
    // BIS 9 has no export-file row, so the type stays empty.
    EXPECT_EQ(allocation.OrderExportType(9), "");
}

TEST_P(AllocationPassTest, AnOrderAnotherWorkerClaimedIsLeftToIt) {
    addOrder("W1", 1, {{1, 0}});
    addAuthorization("W1", 2);
    // Another worker (a session of its own, as another process would have) holds the order.
    auto other = std::make_unique<OrderClaims>(shop().connectionString(), kAllocationClaim);
    // The claim is taken in a session of its own, so the pass's claims cannot get W1 and the pass
    // leaves it untouched.
    ASSERT_TRUE(other->tryClaim("W1"));
    run();
    EXPECT_EQ(erpAttempts("SW1", 1), 0);
    // Nothing was tried, so there is neither an error nor a summary.
    EXPECT_TRUE(shop().logEntries().empty());
    // Destroying the other OrderClaims gives its claim back, so the next run can take W1.
    other.reset();  // the worker ends: its claims with it
    run();
    EXPECT_EQ(lineStatus("W1", 1), 1);
    EXPECT_EQ(erpAttempts("SW1", 1), 1);
}

// Runs each test of the fixture against every shop database it is set up for.
INSTANTIATE_SHOP_TEST(AllocationPassTest);

}  // namespace
}  // namespace qel
