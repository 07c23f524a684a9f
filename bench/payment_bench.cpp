// Times the payment run as operators run it (`qelorder --home HOME pay --ready`, the Release
// binary on a real home whose gateway is the gateway simulator serving HTTP on loopback from
// this program, answering at once) against bare work on
// libsqlite3 with batched durable commits: per batch of 1,000 orders, each order's rows read and
// its payment intent recorded in one commit before anything would be sent, then each capture's
// log row, its lines and its intent closed in a second commit. The lines, the orders, the
// billing log and the intents must end the same, checked every round. The gateway's calls are
// not in the bare run: the ratio holds them against ours. Every run is a process of its own on a
// fresh copy of the prepared shop; ours and bare alternate.
//
//   payment_bench [ORDERS]      default "5000"; 3 lines each
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
#include <sodium.h>

#include "bench/bare_db.h"
#include "bench/bench_process.h"
#include "platform/process/clock.h"
#include "sim/gateway/gateway_http_server.h"

namespace {

constexpr size_t kBatch = 1000;

void fillOrders(const bench::Shop& shop, int orders, const std::string& gatewayUrl) {
    qel::Connection connection;
    connection.open(shop.connectionString());
    connection.executeScript(
        "DELETE FROM ORDERADDRESS; DELETE FROM ORDERLINE; DELETE FROM ORDERHEADER; DELETE FROM AUTHORIZATIONLOG; "
        "DELETE FROM BILLINGLOG; DELETE FROM SALESPARAMETER WHERE NAME = 'CyberSource Serverhost';");
    connection.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('CyberSource Serverhost', ?)", {gatewayUrl});
    const std::string authorised = qel::now().iso();
    qel::Transaction transaction(connection);
    qel::Command header = connection.prepare(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, CARRIERCODE, CURRENCYCODE, WEBPAYMENTMETHOD) VALUES (?, 4, "
        "'DHL', 'EUR', 2)");
    qel::Command line = connection.prepare(
        "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, AMOUNT, QUANTITY, LINETAX, LINEFREIGHT, LINEFREIGHTTAX, "
        "ORDERDISCOUNT) VALUES (?, ?, 1, 12.5, 1, 2.63, 1, 0.21, 0)");
    qel::Command auth = connection.prepare(
        "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, CUSTOMER_CC_EXPYR, "
        "AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, BILL_ZIP, BILL_COUNTRY, "
        "CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, BILL_ADDRESS1, CURRENCY, OFFERS, "
        "REQUEST_DATETIME, CUSTOMER_CC_TYPE) VALUES (?, '4111111111111111', '12', '2099', '49.02', 1, 1, ?, 'Oslo', "
        "'', '0159', 'NO', 'Anna', 'Kim', 'a@example.com', '+47', 'Gate 1', 'EUR', '0:x', ?, 'Visa')");
    for (int i = 0; i < orders; ++i) {
        std::string id = "P";
        id += std::to_string(1000000 + i);
        header.execute({id});
        for (int nr = 1; nr <= 3; ++nr) line.execute({id, nr});
        std::string request = "17000000000000";
        request += std::to_string(10000000 + i);
        auth.execute({id, request, authorised});
    }
    transaction.commit();
}

std::string endState(const bench::ShopCopy& copy) {
    std::string state;
    for (const char* sql :
         {"SELECT ORDERID, LINENR, LINESTATUS FROM ORDERLINE ORDER BY ORDERID, LINENR",
          "SELECT ORDERID, ORDERSTATUS FROM ORDERHEADER ORDER BY ORDERID",
          "SELECT MERCHANT_REF_NUMBER, BILL_BILL_AMOUNT, BILL_RFLAG, ICS_RCODE, BILL_RCODE, CURRENCY, AUTH_REQUEST_ID "
          "FROM BILLINGLOG ORDER BY MERCHANT_REF_NUMBER",
          "SELECT ORDERID, KIND, LINES, AMOUNT, STATE FROM PAYMENTINTENT ORDER BY ORDERID"})
        state += bench::stateOf(copy.bareTarget(), false, sql) + "--\n";
    return state;
}

std::string randomKey() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

long barePayment(const std::string& path) {
    if (sodium_init() < 0) bench::bareFailure("libsodium");
    bench::SqliteDb db(path);
    sqlite3* h = db.handle();
    bench::SqliteStatement ready(h,
                                 "SELECT DISTINCT h.ORDERID FROM ORDERHEADER h, ORDERLINE l WHERE h.ORDERID = "
                                 "l.ORDERID AND h.ORDERSTATUS = 4 AND l.LINESTATUS = 1 ORDER BY h.ORDERID");
    bench::SqliteStatement rows(
        h,
        "SELECT a.REQUEST_DATETIME, a.CUSTOMER_CC_NUMBER, a.CUSTOMER_CC_EXPMO, a.CUSTOMER_CC_EXPYR, a.BILL_CITY, "
        "a.BILL_STATE, a.BILL_ZIP, a.BILL_COUNTRY, a.CUSTOMER_FIRSTNAME, a.CUSTOMER_LASTNAME, a.CUSTOMER_EMAIL, "
        "a.CUSTOMER_PHONE, a.BILL_ADDRESS1, a.CURRENCY, a.OFFERS, a.MERCHANT_REF_NUMBER, a.AUTH_AUTH_TIME, "
        "a.AUTH_AUTH_AMOUNT, a.AUTH_REQUEST_ID, a.CUSTOMER_CC_TYPE, b.CARRIERCODE, b.ORDERID, c.AMOUNT, c.LINENR, "
        "c.LINETAX, c.LINEFREIGHT, c.LINEFREIGHTTAX, c.ORDERDISCOUNT, c.QUANTITY FROM AUTHORIZATIONLOG a, "
        "ORDERHEADER b, ORDERLINE c WHERE ORDERSTATUS = 4 AND LINESTATUS = 1 AND a.MERCHANT_REF_NUMBER = b.orderid "
        "AND b.orderid = c.orderid AND c.orderid = ? AND REQUEST_DATETIME = (SELECT MAX(REQUEST_DATETIME) FROM "
        "AUTHORIZATIONLOG aa WHERE aa.MERCHANT_REF_NUMBER = b.orderid AND AUTH_RCODE = 1) ORDER BY c.LINENR");
    bench::SqliteStatement intent(h,
                                  "INSERT INTO PAYMENTINTENT (INTENTKEY, ORDERID, KIND, LINES, AMOUNT, STATE, REQUEST, "
                                  "CREATEDUTC) VALUES (?, ?, 'capture', ?, ?, 'open', ?, ?)");
    bench::SqliteStatement bill(
        h, "INSERT INTO BILLINGLOG (ICS_RMSG, BILL_BILL_AMOUNT, ICS_RFLAG, BILL_RFLAG, BILL_RMSG, ICS_RCODE, "
           "BILL_RCODE, BILL_BILL_REQUEST_TIME, BILL_REQUEST_ID, MERCHANT_REF_NUMBER, CURRENCY, OFFERS, "
           "AUTH_REQUEST_ID, ICS_APPLICATIONS, CLIENT_LIB_VERSION, REQUEST_DATETIME) VALUES ('Request was processed "
           "successfully.', ?, 'SOK', 'SOK', 'Request was processed successfully.', 1, 1, ?, ?, ?, ?, ?, ?, "
           "'ics_bill', 'qel-ics-1.0', ?)");
    bench::SqliteStatement captured(h, "UPDATE ORDERLINE SET LINESTATUS = 2 WHERE ORDERID = ? AND LINENR = ?");
    bench::SqliteStatement closed(
        h, "UPDATE PAYMENTINTENT SET STATE = 'accepted', REQUESTID = ?, CLOSEDUTC = ? WHERE INTENTKEY = ?");
    std::vector<std::string> orders;
    ready.bind({});
    while (ready.step()) orders.push_back(ready.text(0));
    struct Capture {
        std::string orderId, key, amount, currency, offers, authRequest;
        std::vector<long long> lines;
    };
    long paid = 0;
    for (size_t from = 0; from < orders.size(); from += kBatch) {
        std::vector<Capture> batch;
        const std::string now = qel::now().iso();
        db.exec("BEGIN");
        for (size_t i = from; i < std::min(orders.size(), from + kBatch); ++i) {
            Capture capture{orders[i], randomKey(), "", "", "", "", {}};
            double total = 0;
            std::string request = "ics_applications=ics_bill&merchant_ref_number=" + orders[i];
            rows.bind({orders[i]});
            while (rows.step()) {
                capture.currency = rows.text(13);
                capture.offers = rows.text(14);
                capture.authRequest = rows.text(18);
                capture.lines.push_back(rows.value(23).toInt64());
                const double line = rows.value(22).toDouble() + rows.value(24).toDouble() + rows.value(25).toDouble() +
                                    rows.value(26).toDouble() - rows.value(27).toDouble();
                total += line;
                request += "&offer" + std::to_string(capture.lines.size() - 1) + "=amount:" + std::to_string(line);
            }
            char amount[32];
            std::snprintf(amount, sizeof amount, "%.2f", total);
            capture.amount = amount;
            std::string lines;
            for (const long long nr : capture.lines) lines += (lines.empty() ? "" : ",") + std::to_string(nr);
            intent.run({capture.key, capture.orderId, lines, capture.amount, request, now});
            batch.push_back(std::move(capture));
        }
        db.exec("COMMIT");
        // The gateway answers; each capture's row, lines and intent are recorded together.
        db.exec("BEGIN");
        for (const Capture& capture : batch) {
            const std::string requestId = "17970000" + capture.key.substr(0, 14);
            bill.run({capture.amount, now, requestId, capture.orderId, capture.currency, capture.offers,
                      capture.authRequest, now});
            for (const long long nr : capture.lines) captured.run({capture.orderId, nr});
            closed.run({requestId, now, capture.key});
            ++paid;
        }
        db.exec("COMMIT");
    }
    return paid;
}

void benchPayment(int orders) {
    qel::sim::GatewayHttpServer gateway;
    std::string error;
    if (!gateway.start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "the gateway simulator cannot start: %s\n", error.c_str());
        std::exit(1);
    }
    bench::Shop shop(false, "payment");
    fillOrders(shop, orders, gateway.url());
    shop.settle();
    const bench::Comparison runs = bench::compareRuns(
        shop, "payment run",
        [&](const bench::ShopCopy& copy) {
            const bench::ProcessRun run = bench::runOurs(copy.home(), {"pay", "--ready"});
            bench::expectCount(copy.bareTarget(), false, "SELECT COUNT(*) FROM ORDERLINE WHERE LINESTATUS = 2",
                               orders * 3L, "lines ours captured");
            return run;
        },
        [&](const bench::ShopCopy& copy) { return bench::runBare("sqlite", {copy.bareTarget()}); }, endState);
    runs.report("payment run", "SQLite", orders, "orders", "lines, orders, billing log, intents");
}

int bareMain(const std::string&, const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    std::printf("%ld\n", barePayment(args[0]));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        for (int n : bench::sizes(argc > 1 ? argv[1] : "5000")) benchPayment(n);
    });
}
