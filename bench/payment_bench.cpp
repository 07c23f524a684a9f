// Times `qelorder pay --ready` over many allocated card orders (3 lines each) against the
// in-process gateway simulator on SQLite: the ready-order query and one CCPayment.Run per order.
// In the same run it times the bare work: the same selects, one INSERT per log row and the
// status updates, with prepared statements on one connection and no gateway. Prints both and
// their ratio.
//
//   payment_bench [orders]     (default 10000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/register_all.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "payment/cc_payment.h"
#include "platform/clock.h"
#include "platform/connection.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* kReadySql =
    "SELECT DISTINCT h.ORDERID FROM ORDERHEADER h, ORDERLINE l WHERE h.ORDERID = l.ORDERID AND h.ORDERSTATUS "
    "= 4 "
    "AND l.LINESTATUS = 1 ORDER BY h.ORDERID";

void fillOrders(qel::Connection& connection, int orders) {
    connection.execute("DELETE FROM ORDERLINE");
    connection.execute("DELETE FROM ORDERHEADER");
    connection.execute("DELETE FROM AUTHORIZATIONLOG");
    connection.execute("DELETE FROM BILLINGLOG");
    const std::string authorised = qel::now().iso();
    qel::Transaction transaction(connection);
    qel::Command header = connection.prepare(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, CARRIERCODE, CURRENCYCODE, WEBPAYMENTMETHOD) VALUES "
        "(?, 4, "
        "'DHL', 'EUR', 2)");
    qel::Command line = connection.prepare(
        "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, AMOUNT, LINETAX, LINEFREIGHT, LINEFREIGHTTAX, "
        "ORDERDISCOUNT) VALUES (?, ?, 1, 12.5, 2.63, 1, 0.21, 0)");
    qel::Command auth = connection.prepare(
        "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, "
        "CUSTOMER_CC_EXPYR, "
        "AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, BILL_ZIP, "
        "BILL_COUNTRY, "
        "CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, BILL_ADDRESS1, CURRENCY, "
        "OFFERS, "
        "REQUEST_DATETIME, CUSTOMER_CC_TYPE) VALUES (?, 'sealed:1111:x', '12', '2099', '49.02', 1, 1, ?, "
        "'Oslo', '', "
        "'0159', 'NO', 'Anna', 'Kim', 'a@example.com', '+47', 'Gate 1', 'EUR', '0:x', ?, 'Visa')");
    for (int i = 0; i < orders; ++i) {
        const std::string id = "P" + std::to_string(1000000 + i);
        header.execute({id});
        for (int nr = 1; nr <= 3; ++nr) line.execute({id, nr});
        auth.execute({id, "17000000000000" + std::to_string(10000000 + i), authorised});
    }
    transaction.commit();
    connection.execute("ANALYZE");
}

long captured(qel::Connection& connection) {
    return static_cast<long>(
        connection.query("SELECT COUNT(*) AS N FROM ORDERLINE WHERE LINESTATUS = 2").field("N").toInt64());
}

// What Run does with the database, without the component around it and without a gateway.
void bareWork(qel::Connection& connection) {
    qel::Recordset ready = connection.query(kReadySql);
    qel::Command select = connection.prepare(
        "SELECT a.REQUEST_DATETIME, a.CUSTOMER_CC_NUMBER, a.CUSTOMER_CC_EXPMO, a.CUSTOMER_CC_EXPYR, "
        "a.BILL_CITY, "
        "a.BILL_STATE, a.BILL_ZIP, a.BILL_COUNTRY, a.CUSTOMER_FIRSTNAME, a.CUSTOMER_LASTNAME, "
        "a.CUSTOMER_EMAIL, "
        "a.CUSTOMER_PHONE, a.BILL_ADDRESS1, a.CURRENCY, a.OFFERS, a.MERCHANT_REF_NUMBER, a.AUTH_AUTH_TIME, "
        "a.AUTH_AUTH_AMOUNT, a.AUTH_REQUEST_ID, a.CUSTOMER_CC_TYPE, b.CARRIERCODE, b.ORDERID, c.AMOUNT, "
        "c.LINENR,  "
        "c.LINETAX, c.LINEFREIGHT, c.LINEFREIGHTTAX, c.ORDERDISCOUNT FROM AUTHORIZATIONLOG a, ORDERHEADER b, "
        "ORDERLINE c WHERE ORDERSTATUS = 4 AND LINESTATUS = 1 AND a.MERCHANT_REF_NUMBER = b.orderid AND "
        "b.orderid = "
        "c.orderid AND c.orderid = ? AND REQUEST_DATETIME = (SELECT MAX(REQUEST_DATETIME) FROM "
        "AUTHORIZATIONLOG aa "
        "WHERE aa.MERCHANT_REF_NUMBER = b.orderid AND AUTH_RCODE = 1) ORDER BY c.LINENR");
    qel::Command currency = connection.prepare("SELECT DECIMALS FROM CURRENCY WHERE CURRENCYCODE = ?");
    qel::Command merchant =
        connection.prepare("SELECT MERCHANTID FROM MERCHANTIDBYCURRENCY WHERE CURRENCYCODE = ?");
    qel::Command parameter = connection.prepare("SELECT VALUE FROM SALESPARAMETER WHERE NAME = ?");
    qel::Command bill = connection.prepare(
        "INSERT INTO BILLINGLOG (ICS_RMSG, BILL_BILL_AMOUNT, ICS_RFLAG, BILL_RFLAG, BILL_RMSG, ICS_RCODE, "
        "BILL_RCODE, BILL_BILL_REQUEST_TIME, BILL_REQUEST_ID, MERCHANT_REF_NUMBER, CURRENCY, OFFERS, "
        "AUTH_REQUEST_ID, ICS_APPLICATIONS, CLIENT_LIB_VERSION, REQUEST_DATETIME) VALUES (?, ?, ?, ?, ?, ?, "
        "?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?)");
    qel::Command lines =
        connection.prepare("UPDATE ORDERLINE SET LINESTATUS = 2 WHERE ORDERID = ? AND LINENR IN (?, ?, ?)");
    qel::Command renew = connection.prepare(
        "SELECT c.LINENR FROM AUTHORIZATIONLOG a, ORDERHEADER b, ORDERLINE c WHERE ORDERSTATUS = 4 AND "
        "LINESTATUS < "
        "2 AND a.MERCHANT_REF_NUMBER = b.orderid AND b.orderid = c.orderid AND c.orderid = ? AND "
        "REQUEST_DATETIME = "
        "(SELECT MAX(REQUEST_DATETIME) FROM AUTHORIZATIONLOG aa WHERE aa.MERCHANT_REF_NUMBER = b.orderid AND "
        "AUTH_RCODE = 1)");
    const std::string time = qel::now().iso();
    for (; !ready.eof(); ready.moveNext()) {
        const qel::Variant id = ready.field("ORDERID");
        qel::Recordset rows = select.query({id});
        currency.query({rows.field("CURRENCY")});
        merchant.query({rows.field("CURRENCY")});
        for (const char* name :
             {"CyberSource Serverhost", "Authorization Hard Expiration", "Authorization Soft Expiration"})
            parameter.query({std::string(name)});
        bill.execute({"ok", "49.02", "SOK", "SOK", "ok", 1, 1, time, "1797000000000000000001", id, "EUR",
                      "0:x", "1", "ics_bill", "qel-ics-1.0", time});
        lines.execute({id, 1, 2, 3});
        renew.query({id});
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int orders = argc > 1 ? std::atoi(argv[1]) : 10000;
    qel::registerAllComponents();
    const std::string home = fs::temp_directory_path() / ("qel-payment-bench-" + std::to_string(getpid()));
    bool ok = qel::runGuarded(
        [&] {
            fs::create_directories(home);
            const std::string connectionString = "sqlite:" + home + "/shop.db";
            qel::createShopHome(home, connectionString);
            qel::setHomeFolder(home);
            qel::Connection connection;
            connection.open(connectionString);
            qel::initSchema(connection);
            connection.execute(
                "INSERT INTO CURRENCY (CURRENCYCODE, DECIMALS, ISEURO, LOCALEID) VALUES ('EUR', 2, 1, 1031)");
            connection.execute(
                "INSERT INTO MERCHANTIDBYCURRENCY (CURRENCYCODE, MERCHANTID) VALUES ('EUR', 'shop_eur')");
            for (const auto& [name, value] : {std::pair{"CyberSource Serverhost", "simulator"},
                                              std::pair{"Authorization Hard Expiration", "168"},
                                              std::pair{"Authorization Soft Expiration", "144"}})
                connection.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES (?, ?)", {name, value});

            fillOrders(connection, orders);
            auto start = Clock::now();
            int paid = 0;
            {
                qel::Recordset ready =
                    qel::Sls_GetDisconnectedRecordset(kReadySql, qel::Sls_ConnectionString());
                for (; !ready.eof(); ready.moveNext()) {
                    qel::CCPayment payment;
                    paid += payment.Run(ready.field("ORDERID").toText()) ? 1 : 0;
                }
            }
            const double component = secondsSince(start);
            const long componentLines = captured(connection);

            fillOrders(connection, orders);
            start = Clock::now();
            bareWork(connection);
            const double bare = secondsSince(start);
            const long bareLines = captured(connection);
            connection.close();

            std::printf(
                "SQLite  %d orders x 3 lines  pay --ready %8.3f s (%d paid, %ld lines captured, %.0f "
                "orders/s)\n"
                "                             bare work   %8.3f s (%ld lines)\n"
                "                             ratio %.2f\n",
                orders, component, paid, componentLines, orders / component, bare, bareLines,
                component / bare);
        },
        [](const qel::ErrorState& failure) {
            std::fprintf(stderr, "failed: %s\n", failure.Description.c_str());
        });
    fs::remove_all(home);
    return ok ? 0 : 1;
}
