// The money-edge rounds of the crash harness (see money_edge_rounds.h). Every order has a logged
// authorisation and, for the refund rounds, a logged capture of 217.80 (the gateway takes ids it
// never issued on trust). The truth is the gateway's ledger, on disk before each reply leaves:
// - authorised twice: an order or basket with more than one accepted authorisation;
// - unrecorded holds: an accepted authorisation without its AUTHORIZATIONLOG row;
// - keys left answering 409: a key sent again after its serve was killed and started again;
// - refunds made twice: a capture with more than one accepted refund when each asked for all;
// - refunded above the capture: accepted refunds of a capture adding up to more than it;
// - holds left unreleased and unreported: an accepted authorisation that is neither its order's
//   newest, nor captured, nor reversed at the gateway, nor listed as held, no longer needed.
#include "tests/crash/money_edge_rounds.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_shop.h"
#include "platform/db/connection.h"
#include "platform/net/http_client.h"
#include "sim/gateway/gateway_http_server.h"
#include "tests/crash/qelorder_run.h"
#include "tests/support/ftp_server.h"

namespace qel::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kGatewayTimeoutSeconds = 2;
constexpr int kHoldMs = 8000;  // a held reply waits this long: the harness kills first
constexpr double kCaptured = 217.80;

// Returns 0 when the file does not exist yet, so a marker that the gateway has not created still
// gives a size to compare against; the first acceptance makes it grow.
std::uintmax_t sizeOf(const std::string& path) {
    std::error_code missing;
    const auto size = fs::file_size(path, missing);
    return missing ? 0 : size;
}

// Pads the number to six digits after the prefix: ("M", 5) gives "M000005". The same call rebuilds
// the same id wherever an order or basket is named again.
std::string numbered(const char* prefix, int i) {
    char id[32];
    std::snprintf(id, sizeof id, "%s%06d", prefix, i);
    return id;
}

// Gives a 22-character id: the digit 8 followed by i padded to 21 digits. The seeded
// AUTHORIZATIONLOG row and later commands for order i both use it, so they refer to the same
// authorisation.
std::string authId(int i) {
    char id[32];
    std::snprintf(id, sizeof id, "8%021d", i);
    return id;
}

// Gives the same 22-character layout as authId, with 7 in front. It is the BILLINGLOG request id
// of order i's capture and the id in each refund path.
std::string captureId(int i) {
    char id[32];
    std::snprintf(id, sizeof id, "7%021d", i);
    return id;
}

// Builds the checkout body for one basket. The first try and the retry of a checkout send
// identical bodies, so the two requests differ only in what the shop already recorded.
std::string checkoutForm(const std::string& basket) {
    return Json{{"origin", 0},
                {"header",
                 {{"QUOTATIONID", ""}, {"BASKETID", basket}, {"CURRENCYCODE", "EUR"}, {"CCFIRSTNAME", "Jan"},
                  {"CCLASTNAME", "Smit"}, {"CCEMAIL", "jan@example.com"}, {"CCPHONE", "+31"},
                  {"CCSTREET", "Gracht 1"}, {"CCCITY", "Amsterdam"}, {"CCSTATE", ""}, {"CCZIP", "1015"},
                  {"CCCOUNTRY", "NL"}, {"CCNUMBER", "4111111111111111"}, {"CCEXPIRYMONTH", "12"},
                  {"CCEXPIRYYEAR", "2099"}, {"CCTYPE", "Visa"}, {"TAXTOTAL", 21}, {"FREIGHTTOTAL", 5},
                  {"FREIGHTTAXTOTAL", 1.05}, {"DISCOUNTTOTAL", 0}, {"TOTAL", 127.05}}}}
        .dump();
}

struct LedgerEntry {
    std::string key, requestId, services, order, captureId;
    double amount = 0;
    bool accepted = false;
};

class MoneyRounds {
public:
    // The gateway simulator must be running before fill, because fill writes server_.url() into
    // SALESPARAMETER. Any failure here throws, so the rounds never run against a half-built shop.
    explicit MoneyRounds(const MoneyRoundSettings& settings)
        : settings_(settings), random_(settings.seed), shop_(settings.postgres, "crashmoney") {
        home_ = shop_.home();
        ledger_ = home_ + "/gateway-ledger.jsonl";
        marker_ = home_ + "/gateway-accepted.marker";
        log_ = home_ + "/harness-money-runs.log";
        std::string error;
        if (!server_.setLedgerFile(ledger_, error) || !server_.start("127.0.0.1", 0, error))
            throw std::runtime_error("the gateway simulator cannot start: " + error);
        // Sets one seeded order per index that the rounds take from next_: one per authorisation
        // kill, three per serve-kill iteration and one per refund round, plus 4 spare. The
        // defaults give 4 + 6 + 2 + 4 = 16, and --full gives 144.
        orders_ = settings_.authorisationKills + 3 * settings_.serveKillsPerRoute + settings_.refundRounds + 4;
        Connection connection;
        connection.open(shop_.connectionString());
        fill(connection);
        connection.close();
        // The direct connection is closed and the pool is cleared before any qelorder process is
        // started.
        DbPool::instance().clear();
        port_ = std::stoi(test::closedLoopbackPort());
        operator_ = token("operator");
        checkout_ = token("checkout");
    }

    // The gateway timeout is set in the environment first, so every qelorder process started
    // during the rounds inherits it. It is removed only after serve is stopped.
    int run() {
        ::setenv("QEL_GATEWAY_TIMEOUT", std::to_string(kGatewayTimeoutSeconds).c_str(), 1);
        std::printf("money-edge rounds: %d orders on %s, gateway %s, seed %u, shop %s\n", orders_, shop_.database(),
                    server_.url().c_str(), settings_.seed, home_.c_str());
        // Even k runs a re-authorisation kill and odd k a first-authorisation kill. Four kills
        // therefore give two of each.
        for (int k = 0; k < settings_.authorisationKills; ++k) k % 2 == 0 ? reauthorisationKill() : firstAuthorisationKill();
        // Each iteration takes three indices from next_, one per route, always in the order
        // authorize, reauthorize, refund.
        for (int k = 0; k < settings_.serveKillsPerRoute; ++k) {
            serveKill("authorize");
            serveKill("reauthorize");
            serveKill("refund");
        }
        for (int k = 0; k < settings_.refundRounds; ++k) concurrentRefunds();
        // Serve is stopped before the ledger and database are judged, so no request is still
        // writing while they are read.
        stopServe();
        ::unsetenv("QEL_GATEWAY_TIMEOUT");
        judgeLedger();
        std::printf(
            "authorisation kills aimed after the gateway accepted: %d (%d re-authorisations, %d first "
            "authorisations; %d tries)\n"
            "cards authorised twice: %ld, accepted authorisations unrecorded: %ld\n"
            "serve kills after the gateway accepted: authorize %d, reauthorize %d, refund %d\n"
            "keys left answering 409: %ld, keys answered otherwise than replayed: %ld, refunds made twice: %ld\n"
            "concurrent refund rounds: %d of %d refunds each, %ld accepted in all, %ld refused by the shop\n"
            "captures refunded above their amount: %ld (most refunded of one capture: %.2f of %.2f)\n"
            "replaced authorisations reversed: %ld, held and reported: %ld, left unreleased and unreported: %ld\n"
            "payments still of unknown outcome: %ld\n",
            aimedReauth_ + aimedFirst_, aimedReauth_, aimedFirst_, authTries_, authorisedTwice_, unrecordedHolds_,
            serveKills_["authorize"], serveKills_["reauthorize"], serveKills_["refund"], stuckKeys_, notReplayed_,
            refundedTwice_, refundRounds_, settings_.refundsPerRound, refundsAccepted_, refundsRefused_,
            overRefunded_, mostRefunded_, kCaptured, releasedHolds_, reportedHolds_, unreportedHolds_, unknown_);
        for (const std::string& example : examples_) std::printf("  %s\n", example.c_str());
        // A run counts as sound only when every fault counter and failures_ are zero. The
        // replaced, reported and accepted counts are printed for information only.
        const bool sound = authorisedTwice_ == 0 && unrecordedHolds_ == 0 && stuckKeys_ == 0 && notReplayed_ == 0 &&
                           refundedTwice_ == 0 && overRefunded_ == 0 && unknown_ == 0 && unreportedHolds_ == 0 &&
                           failures_ == 0;
        server_.stop();
        // Any earlier copy is removed first, because fs::copy with recursive fails when the
        // destination already holds the files.
        if (!sound || settings_.keep) {
            const std::string kept = home_ + "-kept";
            fs::remove_all(kept);
            fs::copy(home_, kept, fs::copy_options::recursive);
            std::printf("the shop, its log, the gateway's ledger and the runs' output are kept in %s\n", kept.c_str());
        }
        return sound ? 0 : 1;
    }

private:
    // Empties every order and payment table and points the shop at the simulator. It then seeds
    // each order with two lines, one accepted authorisation and one accepted capture of 217.80,
    // all in one transaction.
    void fill(Connection& connection) {
        for (const char* table : {"ORDERADDRESS", "ORDERLINE", "ORDERHEADER", "AUTHORIZATIONLOG", "BILLINGLOG"})
            connection.execute(std::string("DELETE FROM ") + table);
        connection.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                           {server_.url()});
        Transaction transaction(connection);
        Command header = connection.prepare(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, CARRIERCODE, CURRENCYCODE, WEBPAYMENTMETHOD) "
            "VALUES (?, 4, 'DHL', 'EUR', 2)");
        Command line = connection.prepare(
            "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, AMOUNT, LINETAX, LINEFREIGHT, LINEFREIGHTTAX, "
            "ORDERDISCOUNT) VALUES (?, ?, 1, ?, ?, ?, ?, 0)");
        Command authorisation = connection.prepare(
            "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, "
            "CUSTOMER_CC_EXPYR, AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, "
            "BILL_ZIP, BILL_COUNTRY, CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, "
            "BILL_ADDRESS1, CURRENCY, OFFERS, REQUEST_DATETIME, CUSTOMER_CC_TYPE) VALUES (?, '4111111111111111', "
            "'12', '2035', '217.80', 1, 1, ?, 'Amsterdam', 'NH', '1015 CX', 'NL', 'Jan', 'Smit', "
            "'jan@example.com', '+31 20 555', 'Keizersgracht 1', 'EUR', '0:quantity:1^amount:217.80', "
            "'2026-01-01 10:00:00', 'Visa')");
        Command capture = connection.prepare(
            "INSERT INTO BILLINGLOG (BILL_BILL_AMOUNT, ICS_RCODE, BILL_RCODE, ICS_RFLAG, BILL_REQUEST_ID, "
            "MERCHANT_REF_NUMBER, CURRENCY, AUTH_REQUEST_ID, ICS_APPLICATIONS, REQUEST_DATETIME) VALUES "
            "('217.80', 1, 1, 'SOK', ?, ?, 'EUR', ?, 'ics_bill', '2026-01-01 11:00:00')");
        // For each i, order M-i, authorisation authId(i) and capture captureId(i) share the index.
        // This is why a round that takes index i can address all three.
        for (int i = 0; i < orders_; ++i) {
            const std::string id = numbered("M", i);
            header.execute({id});
            line.execute({id, 1, 150.0, 31.5, 5.0, 1.05});
            line.execute({id, 2, 25.25, 5.0, 0.0, 0.0});
            authorisation.execute({id, authId(i)});
            capture.execute({captureId(i), id, authId(i)});
        }
        transaction.commit();
    }

    // The token is the first line of the command's standard output. A non-zero exit throws with
    // the command's error output.
    std::string token(const std::string& scope) {
        const test::ProcessResult made = test::runQelorder("--home '" + home_ + "' token add --scope " + scope);
        if (made.code != 0) throw std::runtime_error("token add failed: " + made.err);
        return made.out.substr(0, made.out.find('\n'));
    }

    // Leak detection is turned off because serve is often killed. The three QEL_ variables are
    // removed so the harness's own environment does not reach serve. Output is appended to the
    // shared runs log.
    void startServe() {
        serve_ = std::make_unique<test::BackgroundProcess>(
            test::qelorderCommand(home_, {"serve", "--port", std::to_string(port_)}),
            test::StartOptions()
                .set("ASAN_OPTIONS=detect_leaks=0")
                .unset("QEL_SERVE_TOKEN")
                .unset("QEL_DATABASE")
                .unset("QEL_HOME")
                .output(log_)
                .append());
        // Polls /health up to 300 times, 50 ms apart, with a 2-second deadline per call. That is
        // about 15 seconds of sleeping before serve counts as not started.
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (call("GET", "/health", "", "", "", 2).answered()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("serve did not start; see " + log_);
    }

    // SIGTERM gives serve up to 20 to end by itself; only then is it killed.
    void stopServe() {
        if (!serve_) return;
        serve_->signal(SIGTERM);
        if (!serve_->waitFor(20)) serve_->kill();
        serve_.reset();
    }

    // Only non-empty token and key become headers. This lets the checkout retries in
    // firstAuthorisationKill go out without an Idempotency-Key.
    HttpResponse call(const std::string& method, const std::string& path, const std::string& token,
                      const std::string& body, const std::string& key, double seconds = 30) const {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
        request.method = method;
        request.body = body;
        if (method == "POST") request.headers["Content-Type"] = "application/json";
        if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
        if (!key.empty()) request.headers["Idempotency-Key"] = key;
        request.deadlineSeconds = seconds;
        return HttpClient().send(request);
    }

    // Puts the gateway in hold mode. It accepts and records to the marker, then waits kHoldMs
    // before replying, which leaves the harness time to kill the caller between acceptance and
    // reply.
    void holdAccepted() {
        sim::GatewayFaults faults;
        faults.mode = "hold";
        faults.lateMs = kHoldMs;
        faults.marker = marker_;
        server_.setFaults(faults);
    }

    // Waits until the gateway accepted (the marker grew) or `ended` says the caller is done.
    bool waitAccepted(std::uintmax_t before, const std::function<bool()>& ended) {
        // Samples the marker every 0.5 ms for up to 60 seconds. The result is read again after the
        // loop, so an acceptance in the last interval still counts.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (sizeOf(marker_) == before && !ended() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        return sizeOf(marker_) != before;
    }

    // Only the first 8 examples are kept for the summary, but every failure is counted and printed
    // at once.
    void failure(const std::string& text) {
        ++failures_;
        if (examples_.size() < 8) examples_.push_back(text);
        std::printf("  %s\n", text.c_str());
    }

    // `qelorder authorize` killed right after the gateway accepted the re-authorisation; the
    // operator runs it again.
    void reauthorisationKill() {
        // Order M-i's seeded authorisation is re-authorised and then killed, so index i must not
        // be taken by any other round.
        const int i = next_++;
        ++authTries_;
        holdAccepted();
        const std::uintmax_t before = sizeOf(marker_);
        bool aimed = false;
        {
            Qelorder run(home_, {"authorize", "--request-id", authId(i)}, log_);
            aimed = waitAccepted(before, [&] { return run.poll(); });
            // kill() is called before the && so the process is killed even when the marker never
            // grew. The round counts as aimed only when both the kill and the acceptance happened.
            aimed = run.kill() && aimed;
        }
        server_.setFaults({});
        if (aimed) ++aimedReauth_;
        Qelorder again(home_, {"authorize", "--request-id", authId(i)}, log_);
        // The repeat must exit 0. A repeat that fails is a failure, not a finding about the
        // ledger.
        if (const int code = again.wait(); code != 0) failure("authorize of " + numbered("M", i) + " run again exited " + std::to_string(code));
        DbPool::instance().clear();
    }

    // serve killed right after the gateway accepted a checkout's first authorisation; the web
    // shop sends the checkout again (without a key).
    void firstAuthorisationKill() {
        // Uses a fresh FB basket with no seeded order, so the checkout creates the first
        // authorisation itself.
        const std::string basket = numbered("FB", next_++);
        ++authTries_;
        if (!serve_) startServe();
        holdAccepted();
        const std::uintmax_t before = sizeOf(marker_);
        // The thread captures basket by reference and is joined before the function returns. Its
        // call ends when serve is killed, so the join does not wait for the 30-second deadline.
        std::thread caller([&] { call("POST", "/api/v1/orders/" + basket + "/authorize", checkout_, checkoutForm(basket), ""); });
        const bool aimed = waitAccepted(before, [&] { return serve_->poll(); });
        serve_->kill();
        caller.join();
        serve_.reset();
        server_.setFaults({});
        if (aimed) ++aimedFirst_;
        startServe();
        // The retry goes to a freshly started serve with the gateway no longer held, and must
        // answer 200. A second hold it causes shows up later as authorised twice.
        const HttpResponse again = call("POST", "/api/v1/orders/" + basket + "/authorize", checkout_, checkoutForm(basket), "");
        if (again.status != 200) failure("checkout of " + basket + " sent again: HTTP " + std::to_string(again.status) + " " + again.body);
    }

    // serve killed right after the gateway accepted a money call with an Idempotency-Key; started
    // again, the key is sent again.
    void serveKill(const std::string& route) {
        const int i = next_++;
        // The key joins route, index and seed, for example "refund-12-1". Each request in a run
        // therefore has its own key, and runs with different seeds do not share keys.
        const std::string key = route + "-" + std::to_string(i) + "-" + std::to_string(settings_.seed);
        std::string path, body, token = operator_;
        // Authorize uses a new KB basket and the checkout token. Reauthorize uses seeded order M-i
        // and refund uses capture i with the whole 217.80, both under the operator token.
        if (route == "authorize") {
            const std::string basket = numbered("KB", i);
            path = "/api/v1/orders/" + basket + "/authorize";
            body = checkoutForm(basket);
            token = checkout_;
        } else if (route == "reauthorize") {
            path = "/api/v1/orders/" + numbered("M", i) + "/reauthorize";
        } else {
            path = "/api/v1/payments/" + captureId(i) + "/refund";
            body = R"({"amount": 217.80})";
            // Recorded so that judgeLedger treats more than one accepted refund of this capture as
            // a refund made twice.
            wholeRefunds_.insert(captureId(i));
        }
        if (!serve_) startServe();
        holdAccepted();
        const std::uintmax_t before = sizeOf(marker_);
        std::thread caller([&] { call("POST", path, token, body, key); });
        const bool aimed = waitAccepted(before, [&] { return serve_->poll(); });
        serve_->kill();
        caller.join();
        serve_.reset();
        server_.setFaults({});
        if (aimed) ++serveKills_[route];
        startServe();
        const HttpResponse again = call("POST", path, token, body, key);
        // A 409 always counts as a stuck key. Otherwise the answer is only checked when the kill
        // was aimed: it must be 200 with idempotent-replayed set to true.
        if (again.status == 409) {
            ++stuckKeys_;
            if (examples_.size() < 8) examples_.push_back(route + " key " + key + " answers 409: " + again.body);
        } else if (aimed && (again.status != 200 || (again.headers.count("idempotent-replayed") == 0 || again.headers.at("idempotent-replayed") != "true"))) {
            ++notReplayed_;
            if (examples_.size() < 8)
                examples_.push_back(route + " key " + key + " answered HTTP " + std::to_string(again.status) + " " +
                                    again.body);
        }
        if (route == "refund") {
            // The caller gives up on the key and asks again under a new one: all of the capture
            // was refunded, so the shop refuses.
            const HttpResponse retried = call("POST", path, token, body, key + "-new");
            // After an aimed kill, the whole capture was already refunded, so any answer but 422
            // under the new key is a failure.
            if (aimed && retried.status != 422)
                failure("refund retried with a new key after the kill: HTTP " + std::to_string(retried.status) + " " +
                        retried.body);
        }
    }

    // 20 refunds of one capture at once, half by the command line and half through the API, each
    // of 30.00 against 217.80 captured, with a gateway that accepts any amount: 7 fit.
    void concurrentRefunds() {
        // The gateway stops checking amounts for this round. The shop's own bookkeeping is then
        // the only thing keeping the refunds of capture i within 217.80: 7 × 30.00 = 210.00 fits
        // and an eighth would reach 240.00.
        const int i = next_++;
        ++refundRounds_;
        if (!serve_) startServe();
        server_.setChecksAmounts(false);
        std::vector<std::unique_ptr<Qelorder>> runs;
        std::vector<std::thread> calls;
        // Sized before any thread starts, so each thread writes only its own slot and the vector
        // never reallocates under them.
        std::vector<long> statuses(static_cast<size_t>(settings_.refundsPerRound), 0);
        for (int k = 0; k < settings_.refundsPerRound; ++k) {
            // Even k starts a command-line refund and odd k an API call. With 10 refunds per round
            // that is 5 of each, all aimed at the same capture.
            if (k % 2 == 0) {
                runs.push_back(std::make_unique<Qelorder>(
                    home_, std::vector<std::string>{"refund", "--request-id", captureId(i), "--amount", "30.00"}, log_));
            } else {
                calls.emplace_back([&, k] {
                    // A capture busy with another call answers 409 (503 when the route is full),
                    // both with Retry-After: the caller asks again, as a client would.
                    long status = 0;
                    // Up to 600 tries, 100 ms apart, give each API refund about a minute of
                    // retries on 409 or 503 before its last status is kept.
                    for (int attempt = 0; attempt < 600; ++attempt) {
                        status = call("POST", "/api/v1/payments/" + captureId(i) + "/refund", operator_,
                                      R"({"amount": "30.00"})", "", 120)
                                     .status;
                        if (status != 409 && status != 503) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    statuses[static_cast<size_t>(k)] = status;
                });
            }
        }
        // A refund the shop refuses exits 1 (422 through the API); anything else is a fault.
        for (auto& run : runs) {
            // All command-line runs are waited for before the API threads are joined. Both groups
            // were started before either wait, so they really do run at once.
            const int code = run->wait();
            if (code == 1) ++refundsRefused_;
            if (code != 0 && code != 1) failure("a refund run exited " + std::to_string(code));
        }
        for (auto& thread : calls) thread.join();
        // Reads only the odd slots, the ones the API threads filled. The even slots stay 0 and are
        // not judged.
        for (int k = 1; k < settings_.refundsPerRound; k += 2) {
            const long status = statuses[static_cast<size_t>(k)];
            if (status == 422) ++refundsRefused_;
            if (status != 200 && status != 422) failure("a refund through the API answered HTTP " + std::to_string(status));
        }
        // Amount checks come back on before the next round. The pool is cleared after the child
        // processes changed the database.
        server_.setChecksAmounts(true);
        DbPool::instance().clear();
    }

    // Judges only accepted ledger lines. Lines that are not valid JSON are skipped.
    void judgeLedger() {
        std::map<std::string, int> authorisationsOf;
        std::map<std::string, int> refundsOf;
        std::map<std::string, double> refundedOf;
        std::set<std::string> acceptedAuthorisations, reversed;
        std::ifstream in(ledger_);
        for (std::string text; std::getline(in, text);) {
            const Json entry = Json::parse(text, nullptr, false);
            if (entry.is_discarded() || !entry.value("accepted", false)) continue;
            const std::string services = entry.value("services", "");
            const std::string order = entry.value("order", "");
            // The reversed authorisation's id is read from the reply text after "auth_request_id="
            // (16 characters) up to the newline. With no newline, substr stops at the end of the
            // reply.
            if (services == "ics_auth_reversal") {
                const std::string reply = entry.value("reply", "");
                const size_t at = reply.find("auth_request_id=");
                if (at != std::string::npos) reversed.insert(reply.substr(at + 16, reply.find('\n', at) - at - 16));
            } else if (services == "ics_auth") {
                ++authorisationsOf[order];
                acceptedAuthorisations.insert(entry.value("request_id", ""));
            } else if (services == "ics_credit") {
                const std::string reply = entry.value("reply", "");
                const size_t at = reply.find("bill_request_id=");
                const std::string capture =
                    at == std::string::npos ? "" : reply.substr(at + 16, reply.find('\n', at) - at - 16);
                ++refundsOf[capture];
                refundedOf[capture] += std::strtod(entry.value("amount", "0").c_str(), nullptr);
                ++refundsAccepted_;
            }
        }
        for (const auto& [order, n] : authorisationsOf)
            if (n > 1) {
                ++authorisedTwice_;
                if (examples_.size() < 8) examples_.push_back(order + " authorised " + std::to_string(n) + " times");
            }
        // The half-cent margin keeps rounding in the summed doubles from counting as an
        // over-refund. 7 × 30.00 stays at 210.00, well within the limit.
        for (const auto& [capture, amount] : refundedOf) {
            mostRefunded_ = std::max(mostRefunded_, amount);
            if (amount > kCaptured + 0.005) {
                ++overRefunded_;
                if (examples_.size() < 8)
                    examples_.push_back("capture " + capture + " refunded " + std::to_string(amount));
            }
        }
        // The serve-kill refunds each asked for the whole capture: a second one is a refund made twice.
        for (const std::string& capture : wholeRefunds_)
            if (refundsOf[capture] > 1) {
                ++refundedTwice_;
                if (examples_.size() < 8)
                    examples_.push_back("capture " + capture + " refunded " + std::to_string(refundsOf[capture]) + " times");
            }
        Connection connection;
        connection.open(shop_.connectionString());
        std::set<std::string> logged;
        // Every accepted authorisation id seen in the ledger must appear here. Ids are compared as
        // returned, without trimming.
        for (Recordset rows = connection.query("SELECT AUTH_REQUEST_ID FROM AUTHORIZATIONLOG"); !rows.eof(); rows.moveNext())
            logged.insert(rows.field("AUTH_REQUEST_ID").toText());
        for (const std::string& id : acceptedAuthorisations)
            if (!logged.count(id)) {
                ++unrecordedHolds_;
                if (examples_.size() < 8) examples_.push_back("authorisation " + id + " accepted but not logged");
            }
        // Every hold the shop no longer needs is released at the gateway or listed by `payments`.
        std::set<std::string> needed, reported;
        // Counts as needed each order's newest accepted authorisation and each authorisation with
        // an accepted capture. Ids are trimmed, because the database may pad them.
        for (Recordset rows = connection.query(
                 "SELECT AUTH_REQUEST_ID FROM AUTHORIZATIONLOG a WHERE AUTH_RCODE = 1 AND REQUEST_DATETIME = (SELECT "
                 "MAX(REQUEST_DATETIME) FROM AUTHORIZATIONLOG b WHERE b.MERCHANT_REF_NUMBER = a.MERCHANT_REF_NUMBER "
                 "AND b.AUTH_RCODE = 1) UNION SELECT AUTH_REQUEST_ID FROM BILLINGLOG WHERE ICS_RCODE = 1");
             !rows.eof(); rows.moveNext())
            needed.insert(trim(rows.field("AUTH_REQUEST_ID").toText()));
        // Reported holds are reversal intents whose LINES never reached the accepted state,
        // meaning reversals the shop lists but did not complete.
        for (Recordset rows = connection.query(
                 "SELECT LINES FROM PAYMENTINTENT WHERE KIND = 'reversal' AND LINES NOT IN (SELECT LINES FROM "
                 "PAYMENTINTENT WHERE KIND = 'reversal' AND STATE = 'accepted')");
             !rows.eof(); rows.moveNext())
            reported.insert(trim(rows.field("LINES").toText()));
        releasedHolds_ = static_cast<long>(reversed.size());
        reportedHolds_ = static_cast<long>(reported.size());
        // An accepted authorisation is unreported only when it is not needed, was not reversed in
        // the ledger, and was not listed by a pending reversal intent.
        for (const std::string& id : acceptedAuthorisations)
            if (!needed.count(id) && !reversed.count(id) && !reported.count(id)) {
                ++unreportedHolds_;
                if (examples_.size() < 8) examples_.push_back("authorisation " + id + " held, unreleased, unreported");
            }
        // Counts intents still open after serve was stopped. Each one is a payment whose outcome
        // the shop never learned.
        unknown_ = connection.query("SELECT INTENTKEY FROM PAYMENTINTENT WHERE STATE = 'open'").recordCount();
        connection.close();
        DbPool::instance().clear();
    }

    MoneyRoundSettings settings_;
    std::mt19937 random_;
    bench::Shop shop_;
    sim::GatewayHttpServer server_;
    // Empty when serve is not running. Each round starts serve on demand and resets this after a
    // kill.
    std::unique_ptr<test::BackgroundProcess> serve_;
    std::string home_, ledger_, marker_, log_, operator_, checkout_;
    // next_ hands out indices in the order the rounds run. It must stay below orders_ for the
    // rounds that use seeded orders and captures.
    int orders_ = 0, next_ = 0, port_ = 0;
    int authTries_ = 0, aimedReauth_ = 0, aimedFirst_ = 0, refundRounds_ = 0, failures_ = 0;
    // Aimed kills per route name, indexed with operator[], so a route with no aimed kill reads 0.
    std::map<std::string, int> serveKills_;
    long authorisedTwice_ = 0, unrecordedHolds_ = 0, stuckKeys_ = 0, notReplayed_ = 0, refundedTwice_ = 0,
         overRefunded_ = 0, refundsAccepted_ = 0, refundsRefused_ = 0, unknown_ = 0, releasedHolds_ = 0,
         reportedHolds_ = 0, unreportedHolds_ = 0;
    double mostRefunded_ = 0;
    std::vector<std::string> examples_;
    // Captures refunded in full by serve-kill rounds. Only these are judged for being refunded
    // twice.
    std::set<std::string> wholeRefunds_;
};

}  // namespace

// These settings take 60 + 3 × 20 + 20 = 140 indices, so the shop is seeded with 144 orders.
MoneyRoundSettings fullMoneyRounds(unsigned seed, bool postgres, bool keep) {
    MoneyRoundSettings settings;
    settings.authorisationKills = 60;
    settings.serveKillsPerRoute = 20;
    settings.refundRounds = 20;
    settings.refundsPerRound = 20;
    settings.seed = seed;
    settings.postgres = postgres;
    settings.keep = keep;
    return settings;
}

int runMoneyEdgeRounds(const MoneyRoundSettings& settings) {
    // The constructor builds the shop, seeds it and starts the gateway, and throws when any of
    // these fails. run then returns 0 when sound and 1 otherwise.
    MoneyRounds rounds(settings);
    return rounds.run();
}

}  // namespace qel::crash
