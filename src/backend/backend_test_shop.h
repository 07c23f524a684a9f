// The fixture of the allocation and status pass tests: a shop (SQLite or PostgreSQL) with one
// BIS instance of each backend kind, the simulated ERP as the backend, and helpers to place
// orders in both and read them back.
//
//   BIS 1 "kx4 Norda 4" (componentid), 2 "kx5 Norda 5" without componentid, 3 "bc Norda BC",
//   4 "gr Norda GR", 5 "zz Unknown", 6 "kx4" whose export-file definition has message type "1".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process/clock.h"
#include "sim/backend/erp_state.h"
#include "sim/backend/register.h"
#include "tests/support/test_shop.h"

namespace qel::test {

// One order line to seed. Its number and part number also go into the ERP's copy of the order; the
// allocation date is null unless given.
struct ShopLine {
    int32_t lineNr;
    int lineStatus;
    std::string partNumber = "WID-100";
    Variant allocationDate = Variant::null();
};

// Goes through sys_days so that a subtraction crossing midnight changes the day: 10:30 minus 12
// hours gives 22:30 on the previous day. Minutes and seconds are copied unchanged.
inline DateTime hoursBefore(const DateTime& from, int hours) {
    using namespace std::chrono;
    const sys_days day = year_month_day{year{from.year}, month{static_cast<unsigned>(from.month)},
                                        std::chrono::day{static_cast<unsigned>(from.day)}};
    const auto moment = day + std::chrono::hours{from.hour} - std::chrono::hours{hours};
    const year_month_day date{floor<days>(moment)};
    const auto hour = duration_cast<std::chrono::hours>(moment - floor<days>(moment)).count();
    return DateTime{
        int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())), int(hour), from.minute,
        from.second};
}

class BackendPassTest : public ShopTest {
protected:
    void SetUp() override {
        ShopTest::SetUp();
        // Without a shop database nothing is seeded, so each test must check shopMissing itself.
        if (shopMissing()) return;
        sim::registerSimulatedBackendComponents();
        Connection& db = shop().db();
        const std::vector<std::pair<int, std::string>> instances = {{1, "kx4 Norda 4"}, {2, "kx5 Norda 5"},
                                                                    {3, "bc Norda BC"}, {4, "gr Norda GR"},
                                                                    {5, "zz Unknown"},  {6, "kx4 Norda XML"}};
        // BACKENDTYPE and NAME both get the full text; the adapter's kind comes from its first two
        // characters.
        for (const auto& [bisid, type] : instances)
            db.execute("INSERT INTO BISINSTANCE (BISID, BACKENDTYPE, NAME) VALUES (?, ?, ?)",
                       {bisid, type, type});
        // Only instances 1 and 6 get a componentid, so "kx" instance 2 ends up with
        // missingComponentId set and no adapter.
        db.execute("INSERT INTO BISPROPERTY (BISID, NAME, VALUE) VALUES (1, 'componentid', 'tdsls4100')");
        db.execute("INSERT INTO BISPROPERTY (BISID, NAME, VALUE) VALUES (6, 'componentid', 'tdsls4100')");
        // Instance 6's export file has message type "1" and instance 1's has "0"; this is the one
        // thing that tells the two kx4 instances apart.
        db.execute(
            "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, BISID) VALUES ('x.xml', '1', 6)");
        db.execute(
            "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, BISID) VALUES ('x.edi', '0', 1)");
        db.execute(
            "INSERT INTO CURRENCY (CURRENCYCODE, DECIMALS, ISEURO, LOCALEID) VALUES ('EUR', 2, 1, 1031)");
        db.execute(
            "INSERT INTO MERCHANTIDBYCURRENCY (CURRENCYCODE, MERCHANTID) VALUES ('EUR', 'ondrel_eur')");
        setParameter("BackendSalesOrderType BillingStepNumber", "70");
        setParameter("EnableFreight", "1");
        setParameter("Reallocation", "4");
        setParameter("Authorization Hard Expiration", "168");
        setParameter("CyberSource Serverhost", "simulator");
        // Resets the clock for each test; clock_ already starts at this same moment.
        clock_.set(DateTime{2026, 5, 4, 10, 30, 0});
    }

    // Deleting first keeps a single row per name, so calling this again replaces the value.
    void setParameter(const std::string& name, const std::string& value) {
        shop().db().execute("DELETE FROM SALESPARAMETER WHERE NAME = ?", {name});
        shop().db().execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES (?, ?)", {name, value});
    }

    // An order at status 4 with its lines, and the same sales order in the ERP.
    void addOrder(const std::string& orderId, int bisid, const std::vector<ShopLine>& lines,
                  int orderStatus = 4) {
        // The sales order number is "S" plus the order id, so order "A1" becomes "SA1" in both the
        // shop and the ERP.
        const std::string salesOrderNr = "S" + orderId;
        Connection& db = shop().db();
        db.execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, SALESORDERNR, WEBPAYMENTMETHOD, "
            "CURRENCYCODE) "
            "VALUES (?, ?, ?, ?, 2, 'EUR')",
            {orderId, orderStatus, bisid, salesOrderNr});
        // The ERP keys the order by the BIS id as text.
        sim::ErpSalesOrder order{std::to_string(bisid), orderId, salesOrderNr, {}};
        for (const ShopLine& line : lines) {
            // Each line has amount 10 and quantity 1, with every discount, tax and freight column
            // set to 0.
            db.execute(
                "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, PARTNUMBER, ALLOCATIONDATE, AMOUNT, "
                "ORDERDISCOUNT, "
                "LINETAX, LINEFREIGHT, LINEFREIGHTTAX, QUANTITY) VALUES (?, ?, ?, ?, ?, 10, 0, 0, 0, 0, 1)",
                {orderId, line.lineNr, line.lineStatus, line.partNumber, line.allocationDate});
            order.lines.push_back({line.lineNr, line.partNumber});
        }
        erp().recordSalesOrder(order);
    }

    // A successful authorisation of the order logged `hoursAgo` hours before now.
    void addAuthorization(const std::string& orderId, int hoursAgo, int rcode = 1,
                          const std::string& card = "4111111111111111") {
        // The request time is now minus hoursAgo; rcode defaults to 1.
        const DateTime when = hoursBefore(now(), hoursAgo);
        shop().db().execute(
            "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, AUTH_RCODE, REQUEST_DATETIME, CURRENCY, "
            "CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, CUSTOMER_CC_EXPYR, AUTH_AUTH_AMOUNT, CUSTOMER_CC_TYPE, "
            "BILL_CITY, "
            "BILL_STATE, BILL_ZIP, BILL_COUNTRY, CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, "
            "CUSTOMER_PHONE, "
            "BILL_ADDRESS1) VALUES (?, ?, ?, 'EUR', ?, '12', '2030', '10', 'Visa', 'Utrecht', 'UT', '3511 "
            "ED', 'NL', "
            "'Jan', 'Smit', 'jan@example.com', '+31 30 555 0401', 'Stationsweg 3')",
            {orderId, rcode, Variant(when), card});
    }

    int lineStatus(const std::string& orderId, int32_t lineNr) {
        return shop()
            .db()
            .query("SELECT LINESTATUS FROM ORDERLINE WHERE ORDERID = ? AND LINENR = ?", {orderId, lineNr})
            .field("LINESTATUS")
            .toInt32();
    }

    Variant allocationDate(const std::string& orderId, int32_t lineNr) {
        return shop()
            .db()
            .query("SELECT ALLOCATIONDATE FROM ORDERLINE WHERE ORDERID = ? AND LINENR = ?", {orderId, lineNr})
            .field("ALLOCATIONDATE");
    }

    // Log entries whose text holds the piece.
    std::vector<nlohmann::json> logged(const std::string& piece) {
        std::vector<nlohmann::json> found;
        // An entry without "text" counts as empty, so it never matches a non-empty piece.
        for (const auto& entry : shop().logEntries())
            if (entry.value("text", "").find(piece) != std::string::npos) found.push_back(entry);
        return found;
    }

    sim::ErpState erp() { return sim::ErpState(); }

    // The whole log, for failure messages.
    std::string logText() {
        std::string text;
        for (const auto& entry : shop().logEntries()) text += entry.dump() + "\n";
        return text;
    }

    // Initialised at construction, before SetUp sets the same moment again.
    ScopedClock clock_{DateTime{2026, 5, 4, 10, 30, 0}};
};

}  // namespace qel::test
