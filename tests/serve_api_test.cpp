// The shop's HTTP API on `qelorder serve`, through real HTTP against the built command on a
// sample shop (SQLite) with the gateway simulator on loopback: each endpoint's success and its
// refusals (token scope, missing order, bad body, a repeated Idempotency-Key), health with the
// database gone, the metrics text parsed back, SIGTERM with a request in flight, and the OpenAPI
// document held to the route table.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/db/connection.h"
#include "platform/net/http_client.h"
#include "requisition/requisition_document.h"
#include "requisition/requisition_server.h"
#include "shopapi/api_bodies.h"
#include "shopapi/openapi_document.h"
#include "shopapi/shop_api.h"
#include "sim/gateway/gateway_http_server.h"
#include "tests/support/ftp_server.h"
#include "tests/support/http_server.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using Json = nlohmann::json;

constexpr const char* kCheckoutForm = R"({"origin": 0, "header": {
    "QUOTATIONID": "", "BASKETID": "B-77", "CURRENCYCODE": "EUR", "CCFIRSTNAME": "Jan", "CCLASTNAME": "O'Brien",
    "CCEMAIL": "jan@example.com", "CCPHONE": "+31", "CCSTREET": "Gracht 1", "CCCITY": "Amsterdam", "CCSTATE": "",
    "CCZIP": "1015", "CCCOUNTRY": "NL", "CCNUMBER": "4111111111111111", "CCEXPIRYMONTH": "12",
    "CCEXPIRYYEAR": "2099", "CCTYPE": "Visa", "TAXTOTAL": 21, "FREIGHTTOTAL": 5, "FREIGHTTAXTOTAL": 1.05,
    "DISCOUNTTOTAL": 0, "TOTAL": 127.05}})";

class ServeApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run("init --sample").code, 0);
        std::string error;
        ASSERT_TRUE(gateway_.start("127.0.0.1", 0, error)) << error;
        db().execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                     {gateway_.url() + "/ics"});
        checkout_ = token("checkout");
        operator_ = token("operator");
        port_ = std::stoi(test::closedLoopbackPort());
    }
    void TearDown() override {
        if (serve_) {
            serve_->signal(SIGTERM);
            serve_->wait();
        }
    }

    test::ProcessResult run(const std::string& arguments) {
        return test::runQelorder("--home '" + home_.path() + "' " + arguments);
    }
    std::string token(const std::string& scope) {
        const test::ProcessResult made = run("token add --scope " + scope);
        EXPECT_EQ(made.code, 0) << made.err;
        return made.out.substr(0, made.out.find('\n'));
    }
    Connection& db() {
        if (!db_.isOpen()) db_.open("sqlite:" + home_.path() + "/shop.db");
        return db_;
    }
    int count(const std::string& sql, const std::vector<Variant>& params = {}) {
        return db().query(sql, params).row().front().toInt32();
    }

    // `qelorder serve` in the background, its output in <home>/serve.out; waits until it answers.
    void startServe(const std::vector<std::string>& environment = {}) {
        // None of the environment's tokens or database: the home's own.
        test::StartOptions options = test::StartOptions()
                                         .set("ASAN_OPTIONS=detect_leaks=0")
                                         .unset("QEL_SERVE_TOKEN")
                                         .unset("QEL_DATABASE")
                                         .unset("QEL_HOME")
                                         .output(home_.path() + "/serve.out");
        for (const std::string& setting : environment) options.set(setting);
        serve_ = std::make_unique<test::BackgroundProcess>(
            test::qelorderCommand(home_.path(), {"serve", "--port", std::to_string(port_)}), options);
        ASSERT_TRUE(serve_->started());
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (call("GET", "/health").answered()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "serve did not start";
    }

    HttpResponse call(const std::string& method, const std::string& path, const std::string& token = "",
                      const std::string& body = "", const std::string& key = "",
                      const std::string& contentType = "application/json") {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
        request.method = method;
        request.body = body;
        if (method == "POST" && !contentType.empty()) request.headers["Content-Type"] = contentType;
        if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
        if (!key.empty()) request.headers["Idempotency-Key"] = key;
        request.deadlineSeconds = 30;
        return HttpClient().send(request);
    }
    static Json json(const HttpResponse& response) {
        const Json parsed = Json::parse(response.body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << response.body;
        return parsed;
    }

    test::TempDir home_;
    sim::GatewayHttpServer gateway_;
    Connection db_;
    std::string checkout_, operator_;
    int port_ = 0;
    std::unique_ptr<test::BackgroundProcess> serve_;
};

// Each endpoint refuses a caller without a token (401) and one whose token lacks the scope (403),
// before it reads the body; the open endpoints need none.
TEST_F(ServeApiTest, EndpointsNameTheirScope) {
    startServe();
    struct Case {
        const char* method;
        const char* path;
        bool checkout;  // the checkout scope is the one it needs (else operator)
    };
    const Case cases[] = {
        {"POST", "/api/v1/orders/W1001/authorize", true},     {"POST", "/api/v1/baskets/W1001/order-request", true},
        {"POST", "/api/v1/orders/W1001/reauthorize", false},  {"POST", "/api/v1/payments/123/refund", false},
        {"GET", "/api/v1/orders/W1001", false},                {"GET", "/api/v1/orders", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(call(c.method, c.path, "", "{}").status, 401);
        const long guessed = call(c.method, c.path, "qel_not-a-token", "{}").status;
        EXPECT_TRUE(guessed == 401 || guessed == 429) << guessed;  // after five wrong tokens: 429
        const HttpResponse wrong = call(c.method, c.path, c.checkout ? operator_ : checkout_, "{}");
        EXPECT_EQ(wrong.status, 403);
        EXPECT_NE(wrong.body.find(c.checkout ? "scope is not checkout" : "scope is not operator"), std::string::npos);
    }
    EXPECT_EQ(call("GET", "/health").status, 200);
    EXPECT_EQ(call("GET", "/api/v1/openapi.json").status, 200);
    const HttpResponse wrongMethod = call("DELETE", "/api/v1/orders/W1001", operator_);
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.headers.at("allow"), "GET");
    EXPECT_EQ(call("GET", "/api/v1/nothing", operator_).status, 404);
}

// The checkout's first authorisation: the gateway's answer without the card number; the same
// Idempotency-Key gives the first answer again and sends nothing to the gateway; the key sent
// with another form is refused; a bad form is a 400.
TEST_F(ServeApiTest, AuthorisationAnswersOnceForAKey) {
    startServe();
    const HttpResponse first = call("POST", "/api/v1/orders/B-77/authorize", checkout_, kCheckoutForm, "key-1");
    ASSERT_EQ(first.status, 200) << first.body;
    const Json answer = json(first);
    EXPECT_EQ(answer["authorised"], true);
    EXPECT_EQ(answer["ics_rcode"], "1");
    EXPECT_FALSE(answer["request_id"].get<std::string>().empty());
    EXPECT_EQ(first.body.find("4111111111111111"), std::string::npos);
    const size_t sent = gateway_.requestCount();

    const HttpResponse again = call("POST", "/api/v1/orders/B-77/authorize", checkout_, kCheckoutForm, "key-1");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.headers.at("idempotent-replayed"), "true");
    EXPECT_EQ(gateway_.requestCount(), sent);
    EXPECT_EQ(count("SELECT COUNT(*) FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = 'B-77'"), 1);
    // The kept answer holds no card number; the fingerprint's key is the owner's alone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM IDEMPOTENTCALL WHERE ANSWER LIKE '%4111%'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM IDEMPOTENTCALL"), 1);
    EXPECT_EQ(std::filesystem::status(home_.path() + "/config/idempotency.key").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::string other = kCheckoutForm;
    other.replace(other.find("127.05"), 6, "100.00");
    EXPECT_EQ(call("POST", "/api/v1/orders/B-77/authorize", checkout_, other, "key-1").status, 422);
    // Another form names another basket than the path.
    EXPECT_EQ(call("POST", "/api/v1/orders/B-78/authorize", checkout_, kCheckoutForm).status, 400);
    for (const char* bad : {"", "not json", "[]", "{\"origin\": 0}"}) {
        const HttpResponse refused = call("POST", "/api/v1/orders/B-77/authorize", checkout_, bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_NE(json(refused)["error"].get<std::string>().find("\"header\" object"), std::string::npos);
    }
    // Neither the answers nor the log nor the access lines hold the card number.
    EXPECT_EQ(run("log -v").out.find("4111111111111111"), std::string::npos);
    for (const char* file : {"/serve.out", "/log/access.log"}) {
        std::ifstream out(home_.path() + file);
        std::stringstream text;
        text << out.rdbuf();
        EXPECT_EQ(text.str().find("4111111111111111"), std::string::npos) << file;
    }
}

// Refund part of a capture and re-authorise, with the CLI's error texts for what is refused.
TEST_F(ServeApiTest, RefundAndReauthorisationGoThroughTheCommandsCode) {
    ASSERT_EQ(run("pay W3001").code, 0);
    const std::string capture =
        db().query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'W3001'").row()[0].toText();
    startServe();
    const std::string refundPath = "/api/v1/payments/" + capture + "/refund";
    HttpResponse refunded = call("POST", refundPath, operator_, R"({"amount": 12.5})", "refund-1");
    ASSERT_EQ(refunded.status, 200) << refunded.body;
    EXPECT_EQ(json(refunded)["refunded"], true);
    EXPECT_EQ(json(refunded)["amount"], 12.5);
    EXPECT_EQ(call("POST", refundPath, operator_, R"({"amount": 12.5})", "refund-1").body, refunded.body);
    EXPECT_EQ(count("SELECT COUNT(*) FROM REFUNDLOG WHERE BILL_REQUEST_ID = ?", {capture}), 1);

    const HttpResponse badAmount = call("POST", refundPath, operator_, R"({"amount": "12,5"})");
    EXPECT_EQ(badAmount.status, 400);
    EXPECT_EQ(json(badAmount)["error"], "the amount must be a positive number with \".\" decimals, not \"12,5\"");
    EXPECT_EQ(call("POST", refundPath, operator_, "{}").status, 400);
    const HttpResponse unknown = call("POST", "/api/v1/payments/999/refund", operator_, R"({"amount": 1})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json(unknown)["error"],
              "no capture with request id 999 in the payment log (qelorder payments ORDERID lists an order's)");
    // The command says the same.
    EXPECT_EQ(run("refund --request-id 999 --amount 1").err,
              "qelorder refund: no capture with request id 999 in the payment log (qelorder payments ORDERID "
              "lists an order's)\n");

    const HttpResponse reauthorised = call("POST", "/api/v1/orders/W1001/reauthorize", operator_, "");
    ASSERT_EQ(reauthorised.status, 200) << reauthorised.body;
    EXPECT_EQ(json(reauthorised)["authorised"], true);
    EXPECT_EQ(call("POST", "/api/v1/orders/W9999/reauthorize", operator_, "").status, 404);
    EXPECT_EQ(call("POST", "/api/v1/orders/W1001/reauthorize", operator_, R"({"request_id": "1"})").status, 404);
}

// An order request goes to the buying organisation's URL; a basket that does not exist is a 404,
// a buyer that refuses the post a 502 with the reason.
TEST_F(ServeApiTest, OrderRequestSaysWhetherItWasPosted) {
    test::HttpTestServer buyer;
    db().execute("UPDATE BUSINESSPARTNER SET ORDERREQUESTURL = ? WHERE BUSINESSPARTNERID = 1",
                 {buyer.url("/acme/orderrequest")});
    ASSERT_EQ(run("token allow --partner 1 " + buyer.url("/acme/")).code, 0);
    startServe();
    const HttpResponse posted = call("POST", "/api/v1/baskets/W1001/order-request", checkout_, "", "basket-1");
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(json(posted)["posted"], true);
    EXPECT_EQ(json(posted)["partner"], "1");
    EXPECT_EQ(call("POST", "/api/v1/baskets/W1001/order-request", checkout_, "", "basket-1").body, posted.body);
    EXPECT_EQ(buyer.receivedCount(), 1u);

    const HttpResponse missing = call("POST", "/api/v1/baskets/W9999/order-request", checkout_, "");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json(missing)["error"], "there is no basket W9999");
    EXPECT_EQ(call("POST", "/api/v1/baskets/W1001/order-request", checkout_, R"({"timeout": "soon"})").status, 400);
    buyer.answer("/acme/orderrequest", {500, "down"});
    const HttpResponse refused = call("POST", "/api/v1/baskets/W1001/order-request", checkout_, "");
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(json(refused)["posted"], false);
    EXPECT_FALSE(json(refused)["error"].get<std::string>().empty());
}

// An order reads as `show --json` gives it; the list as `status --json` gives it, a page at a time.
TEST_F(ServeApiTest, OrdersReadAsTheCommandsShowThem) {
    startServe();
    const HttpResponse order = call("GET", "/api/v1/orders/W1001", operator_);
    ASSERT_EQ(order.status, 200) << order.body;
    // The order's log part too: the access lines of the API's requests are not the order's events.
    const Json shown = Json::parse(run("--json show W1001").out);
    EXPECT_EQ(json(order), shown);
    EXPECT_EQ(json(call("GET", "/api/v1/orders/W1001", operator_)), shown);
    EXPECT_EQ(call("GET", "/api/v1/orders/W9999", operator_).status, 404);

    const Json all = Json::parse(run("--json status").out);
    Json paged = Json::array();
    std::string after;
    for (int page = 0; page < 20; ++page) {
        const HttpResponse answer = call("GET", "/api/v1/orders?limit=2" + (after.empty() ? "" : "&after=" + after), operator_);
        ASSERT_EQ(answer.status, 200) << answer.body;
        const Json body = json(answer);
        for (const Json& entry : body["orders"]) paged.push_back(entry);
        if (body["next_after"].is_null()) break;
        after = body["next_after"].get<std::string>();
    }
    EXPECT_EQ(paged, all);
    const Json fresh = json(call("GET", "/api/v1/orders?status=new,0&since=2000-01-01", operator_))["orders"];
    EXPECT_EQ(fresh, Json::parse(run("--json status --status new --since 2000-01-01").out));
    EXPECT_EQ(call("GET", "/api/v1/orders?status=lost", operator_).status, 400);
    EXPECT_EQ(call("GET", "/api/v1/orders?since=yesterday-ish", operator_).status, 400);
    EXPECT_EQ(call("GET", "/api/v1/orders?limit=0", operator_).status, 400);
}

// The metrics text parses back line by line and agrees with the shop database.
TEST_F(ServeApiTest, MetricsTextParsesBackAndCounts) {
    startServe();
    ASSERT_EQ(call("GET", "/health").status, 200);
    // A request is counted once the server is done with its connection, which may come just after
    // the caller has its answer.
    HttpResponse metrics;
    for (int attempt = 0; attempt < 50; ++attempt) {
        metrics = call("GET", "/metrics");  // loopback: no token needed
        if (metrics.body.find("qelorder_http_requests_total{endpoint=\"/health\",status=\"200\"}") !=
            std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(metrics.status, 200) << metrics.body;
    EXPECT_EQ(metrics.headers.at("content-type").rfind("text/plain; version=0.0.4", 0), 0u);
    const std::regex sample(R"(^([a-z_]+)(\{([a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*)\})? (-?[0-9.e+]+|NaN)$)");
    std::map<std::string, double> values;  // "name{labels}" -> value
    std::set<std::string> typed;
    std::istringstream lines(metrics.body);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# TYPE ", 0) == 0) typed.insert(line.substr(7, line.find(' ', 7) - 7));
        if (line.empty() || line[0] == '#') continue;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, sample)) << line;
        EXPECT_TRUE(typed.count(parts[1])) << line;
        values[parts[1].str() + parts[2].str()] = std::stod(parts[5]);
    }
    double orders = 0;
    for (const auto& [key, value] : values)
        if (key.rfind("qelorder_orders{", 0) == 0) orders += value;
    EXPECT_EQ(orders, count("SELECT COUNT(*) FROM ORDERHEADER"));
    EXPECT_EQ(values["qelorder_orders{status=\"new\"}"], count("SELECT COUNT(*) FROM ORDERHEADER WHERE ORDERSTATUS = 0"));
    EXPECT_GT(values["qelorder_oldest_waiting_seconds{waiting_for=\"export\"}"], 0);
    EXPECT_TRUE(values.count("qelorder_captures{outcome=\"unknown\"}"));
    ASSERT_TRUE(values.count("qelorder_payments_superseded_authorisations"));
    EXPECT_EQ(values["qelorder_payments_superseded_authorisations"], 0);
    EXPECT_GE(values["qelorder_http_requests_total{endpoint=\"/health\",status=\"200\"}"], 1);
    EXPECT_EQ(values.count("qelorder_last_cycle_end_seconds"), 0u);

    // After a cycle its end, duration and result are there.
    run("cycle");
    const std::string after = call("GET", "/metrics").body;
    EXPECT_NE(after.find("\nqelorder_last_cycle_end_seconds "), std::string::npos) << after;
    EXPECT_NE(after.find("\nqelorder_last_cycle_duration_seconds "), std::string::npos);
}

// With the database gone the health check says so in one line; the rest of serve still answers.
TEST_F(ServeApiTest, HealthIs503WhenTheDatabaseDoesNotAnswer) {
    startServe();
    ASSERT_EQ(call("GET", "/health").body, "ok\n");
    namespace fs = std::filesystem;
    fs::rename(home_.path() + "/shop.db", home_.path() + "/shop.db.away");
    fs::create_directory(home_.path() + "/shop.db");
    const HttpResponse health = call("GET", "/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body.find('\n'), health.body.size() - 1) << health.body;
    EXPECT_EQ(health.body.rfind("the shop's database does not answer: ", 0), 0u) << health.body;
    fs::remove(home_.path() + "/shop.db");
    fs::rename(home_.path() + "/shop.db.away", home_.path() + "/shop.db");
    EXPECT_EQ(call("GET", "/health").status, 200);
}

// SIGTERM while a request waits for a slow gateway: the request is answered, then serve exits 0.
TEST_F(ServeApiTest, SigtermLetsTheRequestInFlightFinish) {
    sim::GatewayFaults slow;
    slow.latencyMs = 1500;
    gateway_.setFaults(slow);
    startServe();
    auto inFlight = std::async(std::launch::async, [&] {
        return call("POST", "/api/v1/orders/B-77/authorize", checkout_, kCheckoutForm);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    serve_->signal(SIGTERM);
    const HttpResponse answer = inFlight.get();
    EXPECT_EQ(answer.status, 200) << answer.failureText << answer.body;
    EXPECT_EQ(serve_->wait(), 0);  // exited by itself, not ended by the signal
    EXPECT_FALSE(call("GET", "/health").answered());
}

// The README's curl lines, run as they stand against a real serve: each is answered 200.
TEST_F(ServeApiTest, TheReadmeCallsWork) {
    std::ifstream readme(std::string(QEL_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    const std::string all = text.str();
    const size_t marker = all.find("<!-- serve-api-example");
    ASSERT_NE(marker, std::string::npos);
    std::istringstream block(all.substr(all.find("```sh\n", marker) + 6, all.find("```\n", all.find("```sh\n", marker) + 6) -
                                                                          all.find("```sh\n", marker) - 6));
    std::vector<std::string> calls;
    for (std::string line; std::getline(block, line);)
        if (line.rfind("curl ", 0) == 0) calls.push_back(line.substr(0, line.find("  #")));
    ASSERT_EQ(calls.size(), 7u);

    ASSERT_EQ(run("pay W3001").code, 0);
    const std::string capture =
        db().query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'W3001'").row()[0].toText();
    test::HttpTestServer buyer;
    db().execute("UPDATE BUSINESSPARTNER SET ORDERREQUESTURL = ? WHERE BUSINESSPARTNERID = 1",
                 {buyer.url("/acme/orderrequest")});
    ASSERT_EQ(run("token allow --partner 1 " + buyer.url("/acme/")).code, 0);
    std::ofstream(home_.path() + "/form.json") << kCheckoutForm;
    startServe();
    for (const std::string& line : calls) {
        std::ofstream(home_.path() + "/call.sh")
            << "api=http://127.0.0.1:" << port_ << "\nCHECKOUT=" << checkout_ << "\nOPERATOR=" << operator_
            << "\nCAPTURE=" << capture << "\n" << line << " -o /dev/null -w '%{http_code}'\n";
        const test::ProcessResult ran = test::runShell("cd '" + home_.path() + "' && bash call.sh");
        EXPECT_EQ(ran.out, "200") << line;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM REFUNDLOG"), 1);
    EXPECT_EQ(buyer.receivedCount(), 1u);
}

// The checkout form without its BASKETID (the path names the basket) and without any optional
// column: the documented required columns only.
std::string requiredOnlyForm() {
    return R"({"header": {"CURRENCYCODE": "EUR", "CCFIRSTNAME": "Jan", "CCLASTNAME": "Jansen",
        "CCEMAIL": "jan@example.com", "CCSTREET": "Gracht 1", "CCCITY": "Amsterdam", "CCZIP": "1015",
        "CCCOUNTRY": "NL", "CCNUMBER": "4111111111111111", "CCEXPIRYMONTH": "12", "CCEXPIRYYEAR": "2099",
        "CCTYPE": "Visa", "TOTAL": 127.05}})";
}

// A value nested far too deep in any field a call reads is refused before anything is built
// from it; at 64 levels the body is read (and its field judged), at 65 it is not; a body above
// 64 KiB is refused unread. serve answers on after each.
TEST_F(ServeApiTest, DeepOrLargeBodiesAreRefusedAndServeAnswersOn) {
    startServe();
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string deep = nested(30000);  // 60 KB
    const std::string tooDeep = "the body nests deeper than 64 levels";
    struct Case {
        std::string path;
        bool checkout;
        std::string body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"/api/v1/orders/B-77/authorize", true, R"({"origin": 0, "header": {"CCNUMBER": )" + deep + "}}", 400, tooDeep},
        {"/api/v1/orders/B-77/authorize", true, R"({"origin": )" + deep + "}", 400, tooDeep},
        {"/api/v1/orders/B-77/authorize", true, deep, 400, tooDeep},
        {"/api/v1/baskets/W1001/order-request", true, R"({"timeout": )" + deep + "}", 400, tooDeep},
        {"/api/v1/orders/W1001/reauthorize", false, R"({"request_id": )" + deep + "}", 400, tooDeep},
        {"/api/v1/payments/123/refund", false, R"({"amount": )" + deep + "}", 400, tooDeep},
        {"/api/v1/payments/123/refund", false, [] {
             std::string open;
             for (int i = 0; i < 12000; ++i) open += R"({"a":)";
             return R"({"amount": )" + open;
         }(), 400, tooDeep},
        {"/api/v1/orders/W1001/reauthorize", false, R"({"request_id": )" + nested(64) + "}", 400, tooDeep},
        {"/api/v1/orders/W1001/reauthorize", false, R"({"request_id": )" + nested(63) + "}", 400,
         "request_id must be text"},
        {"/api/v1/payments/123/refund", false, R"({"amount": )" + nested(100000) + "}", 413,
         "the body is larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
        const HttpResponse answer = call("POST", c.path, c.checkout ? checkout_ : operator_, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.failureText << answer.body;
        if (answer.status == c.status) {
            EXPECT_EQ(json(answer)["error"], c.error);
        }
        ASSERT_EQ(call("GET", "/health").status, 200);
    }
}

// JSON calls take application/json only: a form post from a web page moves no money.
TEST_F(ServeApiTest, OnlyJsonBodiesAreTaken) {
    ASSERT_EQ(run("pay W3001").code, 0);
    const std::string capture =
        db().query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'W3001'").row()[0].toText();
    const size_t sent = gateway_.requestCount();
    startServe();
    const std::string refundPath = "/api/v1/payments/" + capture + "/refund";
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x",
                             "application/jsonp"}) {
        SCOPED_TRACE(type);
        const HttpResponse refused = call("POST", refundPath, operator_, R"({"amount": 1})", "", type);
        EXPECT_EQ(refused.status, 415) << refused.body;
        EXPECT_EQ(json(refused)["error"].get<std::string>().rfind("the body must be sent as application/json, not ", 0), 0u);
        EXPECT_EQ(refused.headers.count("access-control-allow-origin"), 0u);
    }
    EXPECT_EQ(call("POST", "/api/v1/orders/B-77/authorize", checkout_, kCheckoutForm, "", "text/plain").status, 415);
    EXPECT_EQ(count("SELECT COUNT(*) FROM REFUNDLOG"), 0);
    EXPECT_EQ(gateway_.requestCount(), sent);
    // Parameters are allowed.
    const HttpResponse taken =
        call("POST", refundPath, operator_, R"({"amount": 1})", "", "Application/JSON; charset=utf-8");
    EXPECT_EQ(taken.status, 200) << taken.body;
}

// A checkout form with only the documented required columns is authorised; a form missing some
// names them all; wrong types and values, unknown fields and an authorisation without order
// lines are the caller's mistakes (4xx), never the shop's failure.
TEST_F(ServeApiTest, ClientMistakesAreNamedNotFailures) {
    startServe();
    const HttpResponse authorised = call("POST", "/api/v1/orders/B-90/authorize", checkout_, requiredOnlyForm());
    ASSERT_EQ(authorised.status, 200) << authorised.body;
    EXPECT_EQ(json(authorised)["authorised"], true);
    const std::string checkoutAuthorisation = json(authorised)["request_id"].get<std::string>();

    std::string lacking = requiredOnlyForm();
    for (const char* column : {R"("CCFIRSTNAME": "Jan", )", R"("CCNUMBER": "4111111111111111", )"})
        lacking.erase(lacking.find(column), std::string(column).size());
    std::string nullTotal = requiredOnlyForm();
    nullTotal.replace(nullTotal.find("127.05"), 6, "null");
    struct Case {
        std::string path;
        bool checkout;
        std::string body;
        int status;
        std::string error;
    };
    const auto withHeader = [](const std::string& column, const std::string& value) {
        std::string form = requiredOnlyForm();
        return form.insert(form.find('{', 1) + 1, "\"" + column + "\": " + value + ", ");
    };
    const Case cases[] = {
        {"/api/v1/orders/B-91/authorize", true, lacking, 400, "the form lacks CCFIRSTNAME, CCNUMBER"},
        {"/api/v1/orders/B-91/authorize", true, nullTotal, 400, "the form lacks TOTAL"},
        {"/api/v1/orders/B-91/authorize", true, R"({"header": {}})", 400,
         "the form lacks CURRENCYCODE, CCFIRSTNAME, CCLASTNAME, CCEMAIL, CCSTREET, CCCITY, CCZIP, CCCOUNTRY, "
         "CCNUMBER, CCEXPIRYMONTH, CCEXPIRYYEAR, CCTYPE, TOTAL"},
        {"/api/v1/orders/B-91/authorize", true, withHeader("cctype", R"("Visa")"), 400, "the form names CCTYPE twice"},
        {"/api/v1/orders/B-91/authorize", true, withHeader("CCSTATE", "[1]"), 400,
         "the form's CCSTATE must be text or a number"},
        {"/api/v1/orders/B-91/authorize", true, withHeader("TAXTOTAL", "\"lots\""), 400,
         "the form's TAXTOTAL must be a number with \".\" decimals"},
        {"/api/v1/orders/B-91/authorize", true, withHeader("CCPHONE", "\"" + std::string(300, '1') + "\""), 400,
         "the form's CCPHONE is longer than 256 characters"},
        {"/api/v1/orders/B-91/authorize", true, R"({"origin": 1, "header": {}, "x": 1})", 400,
         "unknown field \"x\" (the body takes \"header\", \"origin\")"},
        {"/api/v1/orders/B-91/authorize", true, R"({"origin": 7, "header": {}})", 400,
         "origin must be 0 (a basket) or 1 (a quotation)"},
        {"/api/v1/payments/123/refund", false, R"({"amount": 1, "currency": "EUR"})", 400,
         "unknown field \"currency\" (the body takes \"amount\")"},
        {"/api/v1/payments/123/refund", false, R"({"amount": true})", 400, "amount must be a number or text"},
        {"/api/v1/baskets/W1001/order-request", true, R"({"timeout": 31})", 400,
         "timeout must be whole seconds from 0 to 30"},
        {"/api/v1/orders/B-90/reauthorize", false, R"({"request_id": ")" + checkoutAuthorisation + "\"}", 422,
         "the authorisation with request id " + checkoutAuthorisation + " names no order with lines to authorise again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 60));
        const HttpResponse answer = call("POST", c.path, c.checkout ? checkout_ : operator_, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(json(answer)["error"], c.error);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = 'B-91'"), 0);
}

// A gateway whose reply cannot be read or that cannot be reached is 502, one that does not
// answer in time 504. The late authorisation may have been taken: its key, sent again while the
// gateway cannot say, is 503 "ask again later", and nothing new is sent.
TEST_F(ServeApiTest, AFailingGatewayIsNotTheShopsFailure) {
    ASSERT_EQ(run("pay W3001").code, 0);
    const std::string capture =
        db().query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'W3001'").row()[0].toText();
    sim::GatewayFaults garbage;
    garbage.mode = "garbage";
    gateway_.setFaults(garbage);
    startServe({"QEL_GATEWAY_TIMEOUT=1"});
    const HttpResponse unreadable =
        call("POST", "/api/v1/payments/" + capture + "/refund", operator_, R"({"amount": 1})");
    EXPECT_EQ(unreadable.status, 502) << unreadable.body;

    sim::GatewayFaults slow;
    slow.latencyMs = 3000;
    gateway_.setFaults(slow);
    const HttpResponse late = call("POST", "/api/v1/orders/B-77/authorize", checkout_, kCheckoutForm, "late-1");
    EXPECT_EQ(late.status, 504) << late.body;
    EXPECT_NE(json(late)["error"].get<std::string>().find("Gateway 127.0.0.1:"), std::string::npos) << late.body;
    gateway_.stop();
    const HttpResponse gone = call("POST", "/api/v1/orders/B-77/authorize", checkout_, kCheckoutForm, "late-1");
    EXPECT_EQ(gone.status, 503) << gone.body;
    EXPECT_EQ(gone.headers.count("retry-after"), 1u);
    EXPECT_EQ(gone.headers.count("idempotent-replayed"), 0u);
    EXPECT_EQ(gone.body.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(call("GET", "/health").status, 200);
}

// While checkouts wait on a slow gateway, health, metrics and a requisition are answered before
// any of them finishes; a checkout beyond the route's bound is refused at once (503 with
// Retry-After), and a second call on a basket already in flight is refused (409).
TEST_F(ServeApiTest, ASlowGatewayHoldsOnlyItsOwnCalls) {
    sim::GatewayFaults slow;
    slow.latencyMs = 4000;
    gateway_.setFaults(slow);
    const test::ProcessResult made = run("token add --scope requisition --partner 3");
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string requisitionToken = made.out.substr(0, made.out.find('\n'));
    startServe();
    constexpr int kWaiting = 6;  // the authorize route's bound
    std::atomic<int> finished{0};
    std::vector<std::future<HttpResponse>> waiting;
    for (int i = 0; i < kWaiting; ++i)
        waiting.push_back(std::async(std::launch::async, [&, i] {
            HttpResponse answer = call("POST", "/api/v1/orders/B-" + std::to_string(i) + "/authorize", checkout_,
                                       requiredOnlyForm());
            ++finished;
            return answer;
        }));
    for (int attempt = 0; attempt < 200 && gateway_.requestCount() < kWaiting; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(gateway_.requestCount(), static_cast<size_t>(kWaiting));

    const HttpResponse beyond = call("POST", "/api/v1/orders/B-99/authorize", checkout_, requiredOnlyForm());
    EXPECT_EQ(beyond.status, 503) << beyond.body;
    EXPECT_EQ(beyond.headers.count("retry-after"), 1u);
    const HttpResponse sameBasket = call("POST", "/api/v1/orders/B-0/authorize", checkout_, requiredOnlyForm());
    EXPECT_EQ(sameBasket.status, 409) << sameBasket.body;
    EXPECT_EQ(sameBasket.headers.count("retry-after"), 1u);
    EXPECT_EQ(call("GET", "/health").status, 200);
    EXPECT_EQ(call("GET", "/metrics").status, 200);
    HttpRequest requisition;
    requisition.url = "http://127.0.0.1:" + std::to_string(port_) + "/requisitions";
    requisition.method = "POST";
    requisition.body = requisitionDocument({RequisitionEntry{}});
    requisition.headers["Content-Type"] = "text/xml";
    requisition.headers["Authorization"] = "Bearer " + requisitionToken;
    const HttpResponse posted = HttpClient().send(requisition);
    EXPECT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(finished, 0);  // every answer above came while the checkouts still waited

    for (auto& one : waiting) EXPECT_EQ(one.get().status, 200);
    EXPECT_EQ(gateway_.requestCount(), static_cast<size_t>(kWaiting));
}

// The OpenAPI document describes every route of the server and nothing else.
TEST(ServeApiDocumentTest, OpenApiDescribesEveryRouteAndNothingElse) {
    RequisitionServerOptions options;
    options.routes = shopApiRoutes({});
    const RequisitionHandler handler(options);
    std::set<std::pair<std::string, std::string>> routes, described;
    for (const auto& [method, path] : handler.endpoints()) routes.insert({method, path});
    for (const auto& [path, operations] : openApiDocument()["paths"].items())
        for (const auto& [method, operation] : operations.items()) {
            std::string upper = method;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            described.insert({upper, path});
            EXPECT_TRUE(operation.contains("responses")) << path;
        }
    EXPECT_EQ(described, routes);
    EXPECT_EQ(openApiDocument()["openapi"].get<std::string>().rfind("3.", 0), 0u);
    // The checkout form's columns are the ones the reader asks for; every JSON call names 415.
    const auto& paths = openApiDocument()["paths"];
    const auto& form = paths["/api/v1/orders/{id}/authorize"]["post"]["requestBody"]["content"]["application/json"]["schema"];
    std::vector<std::string> required;
    for (const std::string& column : requiredFormColumns())
        if (column != "BASKETID") required.push_back(column);
    EXPECT_EQ(form["properties"]["header"]["required"].get<std::vector<std::string>>(), required);
    for (const std::string& column : optionalFormColumns())
        EXPECT_TRUE(form["properties"]["header"]["properties"].contains(column)) << column;
    for (const char* path : {"/api/v1/orders/{id}/authorize", "/api/v1/baskets/{id}/order-request",
                             "/api/v1/orders/{id}/reauthorize", "/api/v1/payments/{request_id}/refund"})
        for (const char* status : {"413", "415", "502", "503", "504"})
            EXPECT_TRUE(paths[path]["post"]["responses"].contains(status)) << path << " " << status;
}

// serve killed right after the gateway accepted a refund made with an Idempotency-Key: started
// again, the key answers the refund's real outcome (replayed, never 409), and a caller who gives
// up and tries a new key is refused with the amounts: the capture is refunded once.
TEST_F(ServeApiTest, AKeyWhoseServeDiedAnswersTheRealOutcomeAndANewKeyRefundsNothing) {
    ASSERT_EQ(run("pay W3001").code, 0);
    Recordset captured = db().query(
        "SELECT BILL_REQUEST_ID, BILL_BILL_AMOUNT FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'W3001'");
    const std::string capture = captured.field("BILL_REQUEST_ID").toText();
    const std::string body = "{\"amount\": \"" + captured.field("BILL_BILL_AMOUNT").toText() + "\"}";
    const std::string path = "/api/v1/payments/" + capture + "/refund";
    const std::string marker = home_.path() + "/accepted.marker";
    sim::GatewayFaults hold;
    hold.mode = "hold";
    hold.lateMs = 10000;
    hold.marker = marker;
    gateway_.setFaults(hold);
    startServe();
    std::thread caller([&] { call("POST", path, operator_, body, "refund-k"); });
    for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(marker));
    serve_->kill();
    caller.join();
    gateway_.setFaults({});
    startServe();

    const HttpResponse again = call("POST", path, operator_, body, "refund-k");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.headers.at("idempotent-replayed"), "true");
    EXPECT_EQ(json(again)["refunded"], true);
    EXPECT_EQ(call("POST", path, operator_, body, "refund-k").body, again.body);
    const HttpResponse retried = call("POST", path, operator_, body, "refund-new-key");
    EXPECT_EQ(retried.status, 422) << retried.body;
    EXPECT_NE(json(retried)["error"].get<std::string>().find("is above what is left of capture " + capture),
              std::string::npos)
        << retried.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM REFUNDLOG WHERE BILL_REQUEST_ID = ? AND ICS_RCODE = 1", {capture}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTINTENT WHERE STATE = 'open'"), 0);
}

// A claimed key answers 409 only while its owner lives and its deadline has not passed; then the
// next request settles it: through its intent when a request went out, by running the call when
// nothing was sent.
TEST_F(ServeApiTest, AClaimedKeyAnswers409OnlyWhileItsCallCanStillRun) {
    ASSERT_EQ(run("pay W3001").code, 0);
    const std::string capture =
        db().query("SELECT BILL_REQUEST_ID FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = 'W3001'").row()[0].toText();
    const std::string path = "/api/v1/payments/" + capture + "/refund";
    startServe();
    ASSERT_EQ(call("POST", path, operator_, R"({"amount": 1.5})", "k").status, 200);
    const std::string intent = db().query("SELECT INTENTKEY FROM PAYMENTINTENT WHERE KIND = 'refund'").row()[0].toText();
    // This test process stands for a serve still answering the key.
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field, start;
    for (int i = 3; i <= 22 && fields >> field; ++i) start = field;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string alive = std::string(host) + ":" + std::to_string(::getpid()) + ":" + start;
    struct Case {
        const char* what;
        std::string owner, deadline;
        bool withIntent;
        long status;
        bool replayed;
        int refunds;  // accepted refunds of the capture afterwards
    } cases[] = {
        {"running", alive, "2999-01-01 00:00:00", true, 409, false, 1},
        {"past its deadline", alive, "2000-01-01 00:00:00", true, 200, true, 1},
        {"owner died, nothing sent", std::string(host) + ":999999999:1", "2999-01-01 00:00:00", false, 200, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db().execute("UPDATE IDEMPOTENTCALL SET STATUS = 0, ANSWER = NULL, OWNER = ?, DEADLINEUTC = ?, INTENTKEY = ?",
                     {c.owner, c.deadline, c.withIntent ? Variant(intent) : Variant::null()});
        const HttpResponse answer = call("POST", path, operator_, R"({"amount": 1.5})", "k");
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.headers.count("idempotent-replayed") > 0, c.replayed) << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(json(answer)["refunded"], true);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM REFUNDLOG WHERE BILL_REQUEST_ID = ? AND ICS_RCODE = 1", {capture}),
                  c.refunds);
    }
}

}  // namespace
}  // namespace qel
