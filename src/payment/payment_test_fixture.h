// A shop for the payment tests: one currency with its merchant account, the three sales
// parameters, a fixed clock, and the in-process gateway "recorder" — the simulator, with every
// request it receives kept for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/sales.h"
#include "payment/ics_client.h"
#include "platform/db/recordset.h"
#include "platform/process/clock.h"
#include "sim/gateway/gateway_simulator.h"
#include "tests/support/test_shop.h"

namespace qel::test {

// One gateway request as the recorder received it. Plain fields are keyed by lowercase name, and
// offer lines are kept apart in the order they arrived. field() returns "<unset>" for an absent
// name, so a failed expectation shows a missing field differently from an empty value.
struct SentRequest {
    std::map<std::string, std::string> fields;  // names in lower case
    std::vector<std::map<std::string, std::string>> offers;
    std::string field(const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() ? "<unset>" : it->second;
    }
    bool has(const std::string& name) const { return fields.count(name) > 0; }
};

// number and status are bound as parameters. The five amounts are pasted into the SQL text of
// addOrder's INSERT, so passing "NULL" stores a database null.
struct TestLine {
    int number;
    int status;
    const char* amount;  // SQL literals, so that a test can give NULL
    const char* tax = "0";
    const char* freight = "0";
    const char* freightTax = "0";
    const char* discount = "0";
};

// The logged authorisation rows a re-authorisation starts from, built in memory: one row per line
// of order D1, each line's AMOUNT, ORDERDISCOUNT, LINETAX, LINEFREIGHT and LINEFREIGHTTAX given.
inline Recordset authorizationRows(const std::vector<std::vector<Variant>>& lines,
                            const std::string& currency = "EUR") {
    // Each row holds 17 fixed values, then the caller's line values, then LINENR. A line must
    // therefore give exactly five values, in the order AMOUNT, ORDERDISCOUNT, LINETAX,
    // LINEFREIGHT, LINEFREIGHTTAX, for LINENR to land in the last column.
    Recordset rs({"customer_cc_number",
                  "customer_cc_expmo",
                  "customer_cc_expyr",
                  "merchant_ref_number",
                  "auth_auth_amount",
                  "bill_city",
                  "bill_state",
                  "bill_zip",
                  "bill_country",
                  "customer_firstname",
                  "customer_lastname",
                  "customer_email",
                  "customer_phone",
                  "bill_address1",
                  "currency",
                  "CUSTOMER_CC_TYPE",
                  "ORDERID",
                  "AMOUNT",
                  "ORDERDISCOUNT",
                  "LINETAX",
                  "LINEFREIGHT",
                  "LINEFREIGHTTAX",
                  "LINENR"});
    int nr = 0;
    for (const auto& line : lines) {
        std::vector<Variant> row{
            "4111111111111111", "12",  "2030",   "D1",     "30.00", "Oslo", "", "0159", "NO", "Anna", "Kim",
            "a@example.com",    "+47", "Gate 1", currency, "Visa",  "D1"};
        row.insert(row.end(), line.begin(), line.end());
        // Line numbers count from 1 in the order the lines are given: two lines get 1 and 2.
        row.push_back(++nr);
        rs.addRow(row);
    }
    // The rows are returned positioned on their first row, which is where reauthorizeLogged
    // expects authLog to be.
    rs.moveFirst();
    return rs;
}

// A client with the test shop's merchant account, sending to the recorder.
inline void useRecorder(IcsClient& ics) {
    ics.SetMerchantId("shop_eur");
    ics.SetServerHost("recorder");
}

// addAuthorization lowers the day without crossing into another month. From 12:00 on the 10th, up
// to 228 hours back stays valid: 228 hours reaches 00:00 on the 1st.
inline const DateTime kPaymentNow{2024, 6, 10, 12, 0, 0};  // hours back stay within June

class PaymentShopTest : public ShopTest {
protected:
    // The clock is fixed before any rows are written. Both currencies exist, but only EUR has a
    // merchant account. The sales parameters point the payment code at the "recorder" host, whose
    // handler records every request and then answers.
    void SetUp() override {
        ShopTest::SetUp();
        // Without a shop database the remaining setup is skipped.
        if (shopMissing()) return;
        Sls_ResetConnectionStringCache();
        clock_ = std::make_unique<ScopedClock>(kPaymentNow);
        auto& db = shop().db();
        db.execute(
            "INSERT INTO CURRENCY (CURRENCYCODE, DECIMALS, ISEURO, LOCALEID) VALUES ('EUR', 2, 1, 1031)");
        db.execute(
            "INSERT INTO CURRENCY (CURRENCYCODE, DECIMALS, ISEURO, LOCALEID) VALUES ('USD', 2, 0, 1033)");
        db.execute("INSERT INTO MERCHANTIDBYCURRENCY (CURRENCYCODE, MERCHANTID) VALUES ('EUR', 'shop_eur')");
        setParameter("CyberSource Serverhost", "recorder");
        setParameter("Authorization Hard Expiration", "24");
        setParameter("Authorization Soft Expiration", "12");
        // A request is recorded before it is answered, so requests_ also holds requests whose
        // reply is scripted to fail. scriptedReply_ takes precedence over the simulator.
        registerInProcessGateway("recorder", [this](const std::string& body) {
            requests_.push_back(parse(body));
            if (!scriptedReply_.empty()) return scriptedReply_;
            return simulator_.answer(body);
        });
    }
    void TearDown() override {
        // The handler captures `this`, so it is unregistered before the fixture goes away.
        registerInProcessGateway("recorder", {});
        clock_.reset();
        ShopTest::TearDown();
    }

    // The delete followed by the insert leaves exactly one row per name, holding the latest value.
    void setParameter(const std::string& name, const std::string& value) {
        shop().db().execute("DELETE FROM SALESPARAMETER WHERE NAME = ?", {name});
        shop().db().execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES (?, ?)", {name, value});
    }

    // Every test order gets the carrier DHL, the currency EUR and WEBPAYMENTMETHOD 2. Its line
    // rows follow, one INSERT per TestLine.
    void addOrder(const std::string& orderId, int status, const std::vector<TestLine>& lines) {
        shop().db().execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, CARRIERCODE, CURRENCYCODE, WEBPAYMENTMETHOD) "
            "VALUES (?, "
            "?, 'DHL', 'EUR', 2)",
            {orderId, status});
        for (const auto& line : lines) {
            shop().db().execute(
                std::string("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, AMOUNT, LINETAX, "
                            "LINEFREIGHT, LINEFREIGHTTAX, ORDERDISCOUNT) VALUES (?, ?, ?, ") +
                    line.amount + ", " + line.tax + ", " + line.freight + ", " + line.freightTax + ", " +
                    line.discount + ")",
                {orderId, line.number, line.status});
        }
    }

    // A successful authorisation logged `hoursAgo` hours before the fixed now.
    void addAuthorization(const std::string& orderId, const std::string& card, int hoursAgo,
                          const std::string& requestId = "1000000000000000000001",
                          const char* currency = "EUR", int rcode = 1) {
        // Hours are moved back one day at a time. Five hours ago gives 07:00 on the 10th. Thirty
        // hours ago gives a total of -18, which becomes 06:00 on the 9th.
        DateTime when = kPaymentNow;
        int total = when.hour - hoursAgo;
        int days = 0;
        while (total < 0) {
            total += 24;
            ++days;
        }
        when.hour = total;
        when.day -= days;
        // The row is a successful authorisation of 100.00 (ICS_RCODE 1), with AUTH_RCODE taken
        // from `rcode`. A null currency pointer stores CURRENCY as a database null.
        shop().db().execute(
            "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, "
            "CUSTOMER_CC_EXPYR, AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, "
            "BILL_STATE, "
            "BILL_ZIP, BILL_COUNTRY, CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, "
            "BILL_ADDRESS1, CURRENCY, OFFERS, REQUEST_DATETIME, CUSTOMER_CC_TYPE) VALUES (?, ?, '12', "
            "'2030', "
            "'100.00', ?, 1, ?, 'Amsterdam', 'NH', '1015 CX', 'NL', 'Jan', 'O''Brien', 'jan@example.com', "
            "'+31 20 "
            "555', 'Keizersgracht 1', ?, '0:x', ?, 'Visa')",
            {orderId, card, rcode, requestId, currency ? Variant(currency) : Variant::null(), when.iso()});
    }

    int countRows(const std::string& sql, const std::vector<Variant>& params = {}) {
        return static_cast<int>(shop().db().query(sql, params).recordCount());
    }
    int lineStatus(const std::string& orderId, int line) {
        return shop()
            .db()
            .query("SELECT LINESTATUS FROM ORDERLINE WHERE ORDERID = ? AND LINENR = ?", {orderId, line})
            .field("LINESTATUS")
            .toInt32();
    }
    int orderStatus(const std::string& orderId) {
        return shop()
            .db()
            .query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {orderId})
            .field("ORDERSTATUS")
            .toInt32();
    }
    std::vector<std::string> logSources() {
        std::vector<std::string> sources;
        for (const auto& entry : shop().logEntries()) sources.push_back(entry.value("source", ""));
        return sources;
    }
    std::string logText() {
        std::string text;
        for (const auto& entry : shop().logEntries()) text += entry.dump() + "\n";
        return text;
    }

    // Field names are lowercased. Any field whose name starts with "offer" becomes one entry of
    // offers, split by offerLineFields. For other names a later duplicate overwrites an earlier
    // one.
    static SentRequest parse(const std::string& body) {
        std::vector<std::pair<std::string, std::string>> fields;
        parseForm(body, fields);
        SentRequest request;
        for (const auto& [name, value] : fields) {
            const std::string lowered = toLower(name);
            if (lowered.rfind("offer", 0) == 0) {
                std::map<std::string, std::string> offer;
                for (const auto& [offerName, offerValue] : offerLineFields(value)) offer[offerName] = offerValue;
                request.offers.push_back(offer);
            } else {
                request.fields[lowered] = value;
            }
        }
        return request;
    }

    std::vector<SentRequest> requests_;
    std::string scriptedReply_;  // when set, the recorder answers this instead of the simulator
    sim::GatewaySimulator simulator_;
    std::unique_ptr<ScopedClock> clock_;
};

}  // namespace qel::test
