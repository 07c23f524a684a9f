// Times the payment run as operators run it (`qelorder --home HOME pay --ready --jobs N`, the
// Release binary on a real home whose gateway is the gateway simulator serving HTTP on loopback
// from this program) against bare work doing what an exactly-once capture must do, written on
// libsqlite3 and libcurl directly: per batch of orders, each order's rows read and its payment
// intent recorded in one commit before any request goes out; then one HTTP capture per order to
// the same gateway simulator, N at a time on N threads each keeping its connection; then each
// capture's billing-log row (from the gateway's reply), its lines and its intent closed in one
// commit. The lines, the orders, the billing log and the intents must end the same, checked
// every round. Every run is a process of its own on a fresh copy of the prepared shop; ours and
// bare alternate.
//
//   payment_bench [ORDERS [JOBS [LATENCY_MS]]]   defaults "5000", 8 (ours' default), 0
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <thread>

#include "bench/bare_db.h"
#include "bench/bench_process.h"
#include "platform/process/clock.h"
#include "sim/gateway/gateway_http_server.h"

namespace {

// Orders per batch of the bare work: as many as eight rounds of calls, as ours batches them.
size_t batchOf(int jobs) {
    // Worked: jobs 8 gives batches of 64 orders; a jobs value of 0 or below is clamped to 1,
    // giving batches of 8.
    return static_cast<size_t>(std::max(1, jobs)) * 8;
}

// Prepares the shop once, before any run copies it. It clears orders, lines, order addresses,
// authorization and billing logs, points the gateway host parameter at the simulator's URL, then
// inserts ORDERS orders, each with three lines and one authorization row.
void fillOrders(const bench::Shop& shop, int orders, const std::string& gatewayUrl) {
    qel::Connection connection;
    connection.open(shop.connectionString());
    connection.executeScript(
        "DELETE FROM ORDERADDRESS; DELETE FROM ORDERLINE; DELETE FROM ORDERHEADER; DELETE FROM AUTHORIZATIONLOG; "
        "DELETE FROM BILLINGLOG; DELETE FROM SALESPARAMETER WHERE NAME = 'CyberSource Serverhost';");
    // The old parameter row is deleted above so this leaves exactly one value: the simulator URL
    // with the port it chose at start.
    connection.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('CyberSource Serverhost', ?)", {gatewayUrl});
    // One timestamp serves every authorization row. The capture query picks the row with the
    // latest REQUEST_DATETIME per order, and each order has only one here.
    const std::string authorised = qel::now().iso();
    // All inserts share this transaction, committed once at the end; the three statements are
    // prepared once and rebound per row.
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
    // Worked ids: i = 0 gives order "P1000000" and request id "1700000000000010000000". The offset
    // keeps order ids seven digits wide below 9000000 orders, so ORDER BY ORDERID sorts them in
    // creation order.
    for (int i = 0; i < orders; ++i) {
        std::string id = "P";
        id += std::to_string(1000000 + i);
        header.execute({id});
        // Lines are numbered 1 to 3, so the ours run is later expected to leave orders × 3 lines
        // at status 2.
        for (int nr = 1; nr <= 3; ++nr) line.execute({id, nr});
        std::string request = "17000000000000";
        request += std::to_string(10000000 + i);
        auth.execute({id, request, authorised});
    }
    transaction.commit();
}

// Concatenates the rows of the four tables both runs must leave alike, each query's text closed by
// a "--" line. The ORDER BY clauses make the text independent of insertion order. Intent keys,
// times and the gateway's request ids are not selected, so values that differ every run don't
// break the comparison.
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

// Returns 16 random bytes as 32 lowercase hex characters; the 33-byte buffer leaves room for the
// terminating NUL that sodium_bin2hex writes.
std::string randomKey() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// libcurl write callback: appends each received chunk to the std::string set as CURLOPT_WRITEDATA.
// Returning the full byte count tells libcurl the chunk was taken; any other value would abort the
// transfer.
size_t appendReply(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Percent-encodes every byte except ASCII letters, digits and "-_.~", using upper-case hex.
// Worked: "quantity:1^amount:16.34" becomes "quantity%3A1%5Eamount%3A16.34".
std::string formEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The reply's "name=value" lines.
std::map<std::string, std::string> replyFields(const std::string& reply) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // Splits on "\n" and drops a trailing "\r", so CRLF replies parse the same. Lines without "="
    // are skipped, a value keeps any further "=", and a repeated name keeps its last value.
    // Example: "ics_rcode=1\r\nbill_rmsg=ok" gives ics_rcode "1" and bill_rmsg "ok".
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos) end = reply.size();
        std::string line = reply.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const size_t equals = line.find('='); equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return fields;
}

// Uses printf rounding to two decimals; three lines of 16.34 sum to "49.02", the authorized amount
// written by fillOrders.
std::string amountOf(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Runs in a process of its own through bareMain and returns how many captures the gateway
// accepted. For each batch it runs three phases in order: one commit of open intents, the parallel
// HTTP captures, then one commit of billing rows, line statuses and closed intents. An order whose
// request fails keeps its intent open and its lines unchanged.
long barePayment(const std::string& path, const std::string& gatewayUrl, int jobs) {
    // libsodium must be initialised before randombytes_buf is used for the intent keys.
    if (sodium_init() < 0) bench::bareFailure("libsodium");
    // Runs on this thread before any curl_easy_init below and before any worker thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench::SqliteDb db(path);
    sqlite3* h = db.handle();
    // Lists orders whose header has status 4 and that have at least one line at status 1. DISTINCT
    // lists each such order once, and sorting makes the batches follow id order.
    bench::SqliteStatement ready(h,
                                 "SELECT DISTINCT h.ORDERID FROM ORDERHEADER h, ORDERLINE l WHERE h.ORDERID = "
                                 "l.ORDERID AND h.ORDERSTATUS = 4 AND l.LINESTATUS = 1 ORDER BY h.ORDERID");
    bench::SqliteStatement merchant(h, "SELECT MERCHANTID FROM MERCHANTIDBYCURRENCY WHERE CURRENCYCODE = ?");
    // Returns each line of one order, joined with its header and with its latest authorization row
    // among those with AUTH_RCODE 1. Column indexes used below: 13 currency, 14 offers, 18 auth
    // request id, 22 amount, 23 line number, 24 tax, 25 freight, 26 freight tax, 27 discount.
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
           "AUTH_REQUEST_ID, ICS_APPLICATIONS, CLIENT_LIB_VERSION, REQUEST_DATETIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
           "?, ?, ?, ?, ?, 'ics_bill', 'qel-ics-1.0', ?)");
    // The STATE = 'open' guard closes an intent at most once; a second close of the same key
    // changes nothing.
    bench::SqliteStatement closed(
        h, "UPDATE PAYMENTINTENT SET STATE = ?, REQUESTID = ?, CLOSEDUTC = ? WHERE INTENTKEY = ? AND STATE = 'open'");
    std::vector<std::string> orders;
    ready.bind({});
    while (ready.step()) orders.push_back(ready.text(0));
    // The EUR merchant id is read once and used for every capture, since every order filled here
    // is in EUR; the run stops through bareFailure if it is missing.
    merchant.bind({"EUR"});
    if (!merchant.step()) bench::bareFailure("no merchant id for EUR");
    const std::string merchantId = merchant.text(0);

    // Holds one capture across the three phases. Its fields are filled before the first commit,
    // reply is written by one worker thread, and reply is read only after the join.
    struct Capture {
        std::string orderId, key, amount, currency, offers, authRequest, request, lineList;
        std::map<std::string, std::string> reply;
    };
    // One connection kept per thread, as a client of the gateway keeps it.
    std::vector<CURL*> clients(static_cast<size_t>(std::max(1, jobs)));
    // Each handle lives for the whole run, so its connection is reused across performs.
    // CURLOPT_NOSIGNAL keeps libcurl's timeouts from using signals, which matters with several
    // threads. A capture that passes 30 s fails and its intent stays open.
    for (CURL*& client : clients) {
        client = curl_easy_init();
        curl_easy_setopt(client, CURLOPT_URL, gatewayUrl.c_str());
        curl_easy_setopt(client, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(client, CURLOPT_TIMEOUT_MS, 30000L);
        curl_easy_setopt(client, CURLOPT_WRITEFUNCTION, appendReply);
    }
    const size_t batchSize = batchOf(jobs);
    // Keyed by the placeholder list, for example "?, ?, ?" for three lines, and kept across
    // batches, so each shape is prepared only once per run.
    std::map<std::string, std::unique_ptr<bench::SqliteStatement>> lineUpdates;
    long paid = 0;
    for (size_t from = 0; from < orders.size(); from += batchSize) {
        std::vector<Capture> batch;
        // One creation time for every intent of the batch.
        std::string now = qel::now().iso();
        // Every intent of the batch is on disk before its request goes out.
        db.exec("BEGIN");
        for (size_t i = from; i < std::min(orders.size(), from + batchSize); ++i) {
            Capture capture;
            capture.orderId = orders[i];
            // The key is the order id, "-", then the first 24 of 32 random hex characters, so each
            // order gets a fresh key every run. The same key goes out as the request's idempotency
            // key.
            capture.key = orders[i] + "-" + randomKey().substr(0, 24);
            double total = 0, tax = 0, freight = 0, freightTax = 0;
            std::string offers;
            rows.bind({orders[i]});
            int offer = 0;
            while (rows.step()) {
                capture.currency = rows.text(13);
                capture.offers = rows.text(14);
                capture.authRequest = rows.text(18);
                if (!capture.lineList.empty()) capture.lineList += ',';  // not "," + ...: GCC 12 warns falsely
                capture.lineList += rows.text(23);
                // Line amount = AMOUNT − ORDERDISCOUNT + LINETAX + LINEFREIGHT + LINEFREIGHTTAX.
                // With the filled rows: 12.5 − 0 + 2.63 + 1 + 0.21 = 16.34.
                const double line = rows.value(22).toDouble() - rows.value(27).toDouble() + rows.value(24).toDouble() +
                                    rows.value(25).toDouble() + rows.value(26).toDouble();
                tax += rows.value(24).toDouble();
                freight += rows.value(25).toDouble();
                freightTax += rows.value(26).toDouble();
                total += line;
                // Offers are numbered offer0, offer1, … in line-number order, each carrying its
                // line amount.
                offers += "&offer" + std::to_string(offer++) + "=" + formEncoded("quantity:1^amount:" + amountOf(line));
            }
            capture.amount = amountOf(total);
            // The body is built once and stored in the intent before sending, so what goes out is
            // exactly what was recorded. An order with no matching rows gets empty currency and
            // auth id and an amount of "0.00".
            capture.request = "merchant_id=" + formEncoded(merchantId) + "&ics_applications=ics_bill&auth_request_id=" +
                              formEncoded(capture.authRequest) + "&merchant_ref_number=" + formEncoded(orders[i]) +
                              "&currency=" + formEncoded(capture.currency) + "&tax_total=" + amountOf(tax) +
                              "&shipping_total=" + amountOf(freight) + "&freighttax=" + amountOf(freightTax) +
                              "&idempotency_key=" + formEncoded(capture.key) + "&client_lib_version=qel-ics-1.0" +
                              offers;
            // The insert runs inside the open transaction; no request leaves until the COMMIT
            // below has made every intent of the batch durable.
            intent.run({capture.key, capture.orderId, capture.lineList, capture.amount, capture.request, now});
            batch.push_back(std::move(capture));
        }
        db.exec("COMMIT");
        // The captures go out, `jobs` at a time.
        std::atomic<size_t> next{0};
        // next is a shared cursor: each thread takes the next unsent index by atomic increment, so
        // every capture is sent by one thread only. Each thread stops once its index passes the
        // end of the batch.
        std::vector<std::thread> threads;
        for (size_t slot = 0; slot < clients.size(); ++slot)
            threads.emplace_back([&, slot] {
                for (size_t i = next++; i < batch.size(); i = next++) {
                    std::string reply;
                    CURL* client = clients[slot];
                    // libcurl keeps the POSTFIELDS pointer without copying the body; it stays
                    // valid because batch is not resized while the threads run.
                    curl_easy_setopt(client, CURLOPT_POSTFIELDS, batch[i].request.c_str());
                    // reply is a fresh local for each capture, so chunks of different captures
                    // never mix.
                    curl_easy_setopt(client, CURLOPT_WRITEDATA, &reply);
                    long status = 0;
                    if (curl_easy_perform(client) != CURLE_OK ||
                        curl_easy_getinfo(client, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
                        continue;  // no reply: the intent stays open
                    batch[i].reply = replyFields(reply);
                }
            });
        // The joins come before the second transaction, so every reply is written before the main
        // thread reads it.
        for (std::thread& thread : threads) thread.join();
        // Each capture's row, lines and intent are recorded together; the batch in one commit.
        now = qel::now().iso();
        // The timestamp above is taken after the network phase; it serves as the billing request
        // time and as the close time of every intent in the batch.
        db.exec("BEGIN");
        for (const Capture& capture : batch) {
            // Skips captures without parsed fields: failed requests, and replies with no
            // "name=value" line. Their intents stay open and their lines keep status 1.
            if (capture.reply.empty()) continue;
            // A missing field reads as an empty string, so a reply without ics_rcode counts as
            // refused.
            auto field = [&](const char* name) {
                const auto found = capture.reply.find(name);
                return found == capture.reply.end() ? std::string() : found->second;
            };
            const bool accepted = field("ics_rcode") == "1";
            bill.run({field("ics_rmsg"), field("bill_bill_amount"), field("ics_rflag"), field("bill_rflag"),
                      field("bill_rmsg"), field("ics_rcode"), field("bill_rcode"), now, field("request_id"),
                      capture.orderId, capture.currency, capture.offers, capture.authRequest, now});
            // One statement per number of lines, compiled once; the line numbers are bound.
            std::vector<qel::Variant> values{accepted ? 2 : 4, capture.orderId};
            // values holds the new status (2 if accepted, 4 if refused), the order id, then each
            // line number. Worked: lineList "1,2,3" gives {2, "P1000000", 1, 2, 3} and marks "?,
            // ?, ?".
            std::string marks;
            for (size_t start = 0; start <= capture.lineList.size();) {
                size_t end = capture.lineList.find(',', start);
                if (end == std::string::npos) end = capture.lineList.size();
                values.emplace_back(std::atoll(capture.lineList.substr(start, end - start).c_str()));
                marks += marks.empty() ? "?" : ", ?";
                start = end + 1;
            }
            auto statement = lineUpdates.find(marks);
            // The first time a line count is seen, its statement is prepared and stored; later
            // orders with the same count reuse it.
            if (statement == lineUpdates.end())
                statement = lineUpdates
                                .emplace(marks, std::make_unique<bench::SqliteStatement>(
                                                    h, "UPDATE ORDERLINE SET LINESTATUS = ? WHERE ORDERID = ? AND "
                                                       "LINENR IN (" + marks + ")"))
                                .first;
            statement->second->run(values);
            // The intent is closed with the gateway's request_id in the same transaction as the
            // billing row and the line update, so all three commit together or not at all.
            closed.run({accepted ? "accepted" : "refused", field("request_id"), now, capture.key});
            if (accepted) ++paid;
        }
        db.exec("COMMIT");
    }
    for (CURL* client : clients) curl_easy_cleanup(client);
    return paid;
}

// Starts the gateway simulator on loopback with port 0, so the system picks a free port. It
// applies the latency, fills the shop, then hands compareRuns one closure per side plus endState.
// The simulator object lives until the comparison ends, because both sides send to its URL.
void benchPayment(int orders, int jobs, int latencyMs) {
    qel::sim::GatewayHttpServer gateway;
    std::string error;
    if (!gateway.start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "the gateway simulator cannot start: %s\n", error.c_str());
        std::exit(1);
    }
    qel::sim::GatewayFaults faults;
    faults.latencyMs = latencyMs;
    gateway.setFaults(faults);
    bench::Shop shop(false, "payment");
    fillOrders(shop, orders, gateway.url());
    shop.settle();
    const bench::Comparison runs = bench::compareRuns(
        shop, "payment run",
        [&](const bench::ShopCopy& copy) {
            // Ours runs as a separate process on the copy's home. Afterwards every line must be at
            // status 2, which is 15000 lines for 5000 orders.
            const bench::ProcessRun run =
                bench::runOurs(copy.home(), {"pay", "--ready", "--jobs", std::to_string(jobs)});
            bench::expectCount(copy.bareTarget(), false, "SELECT COUNT(*) FROM ORDERLINE WHERE LINESTATUS = 2",
                               orders * 3L, "lines ours captured");
            return run;
        },
        [&](const bench::ShopCopy& copy) {
            // The bare side reruns this program with three arguments, the copy's database path,
            // the gateway URL and jobs, which bareMain passes on in that order.
            return bench::runBare("sqlite", {copy.bareTarget(), gateway.url(), std::to_string(jobs)});
        },
        endState);
    runs.report("payment run", "SQLite", orders,
                "orders, --jobs " + std::to_string(jobs) + ", gateway latency " + std::to_string(latencyMs) + " ms",
                "lines, orders, billing log, intents");
}

// Returns 2 on a wrong argument count; otherwise it prints the count of accepted captures on one
// line.
int bareMain(const std::string&, const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    std::printf("%ld\n", barePayment(args[0], args[1], std::stoi(args[2])));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument reads as 0 through atoi; the bare side still runs one thread, because
    // of max(1, jobs).
    const int jobs = argc > 2 ? std::atoi(argv[2]) : 8;
    const int latencyMs = argc > 3 ? std::atoi(argv[3]) : 0;
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        // Runs the whole comparison once for each size parsed from argv[1], or from "5000" when it
        // is absent.
        for (int n : bench::sizes(argc > 1 ? argv[1] : "5000")) benchPayment(n, jobs, latencyMs);
    });
}
