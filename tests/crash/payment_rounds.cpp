// The payment rounds of the crash harness (see payment_rounds.h). Orders wait fully allocated at
// order status 1 and are released to status 4 a few per round, so that each round's
// `pay --ready` has its own orders to charge. After each round one `pay --ready` runs to its end
// (the recovery) and the rounds compare the gateway's ledger with the shop database:
// - charged twice: an order with more than one capture the gateway accepted;
// - accepted but unrecorded: an accepted capture without its BILLINGLOG row or with a line of
//   its order still waiting to be charged;
// - recorded twice: an order with more than one BILLINGLOG row;
// - still unknown: a payment intent left open after the recovery.
#include "tests/crash/payment_rounds.h"

#include "tests/crash/qelorder_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_shop.h"
#include "lib/order_status.h"
#include "platform/db/connection.h"
#include "sim/gateway/gateway_http_server.h"

extern char** environ;

namespace qel::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The client's time-out in the rounds; late replies come well after it.
constexpr int kGatewayTimeoutSeconds = 2;
// 2 × 1000 + 1500 = 3500 ms, so a late reply arrives 1.5 s after the client's 2 s time-out has
// already fired.
constexpr int kLateMs = kGatewayTimeoutSeconds * 1000 + 1500;

// `qelorder pay --ready`, waiting up to a minute for a run the harness killed to be released.
class PayRun : public Qelorder {
public:
    PayRun(const std::string& home, const std::string& log)
        : Qelorder(home, {"pay", "--ready", "--wait", "60"}, log) {}
};

// A missing file counts as size 0, so a marker that does not exist yet compares equal to one that
// was never written to.
std::uintmax_t sizeOf(const std::string& path) {
    std::error_code missing;
    const auto size = fs::file_size(path, missing);
    return missing ? 0 : size;
}

// "YYYY-MM-DD HH:MM:SS" of the local time `hoursAgo` hours back.
std::string localTimeBack(int hoursAgo) {
    // Steps back whole hours from now before converting to local time; for example, 150 hours is
    // 540000 seconds earlier.
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(hoursAgo) * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

// accepted and recorded come from the ledger and BILLINGLOG. unknown and unpaid are counted but
// left out of sound(); run() checks them separately. judge() caps examples at five.
struct Counts {
    long accepted = 0, recorded = 0, chargedTwice = 0, unrecorded = 0, recordedTwice = 0, unknown = 0,
         unpaid = 0;
    std::vector<std::string> examples;
    bool sound() const { return chargedTwice == 0 && unrecorded == 0 && recordedTwice == 0; }
};

class PaymentRounds {
public:
    explicit PaymentRounds(const PaymentRoundSettings& settings)
        : settings_(settings), random_(settings.seed), shop_(settings.postgres, "crashpay") {
        home_ = shop_.home();
        ledger_ = home_ + "/gateway-ledger.jsonl";
        marker_ = home_ + "/gateway-accepted.marker";
        log_ = home_ + "/harness-pay-runs.log";
        std::string error;
        // The ledger file must be set before the server starts. Port 0 lets the system choose a
        // free port, and url() reports it afterwards.
        if (!server_.setLedgerFile(ledger_, error) || !server_.start("127.0.0.1", 0, error))
            throw std::runtime_error("the gateway simulator cannot start: " + error);
        // Enough orders for every round that could run: up to 3 × kills kill tries, plus the fault
        // rounds and two spare. With the defaults that is 6 × 3 + 2 + 2 + 2 = 24 rounds × 4 = 96
        // orders. release() clamps at total_, so later rounds may release nothing.
        const int rounds = settings_.kills * 3 + settings_.late + settings_.garbage + 2;
        total_ = rounds * settings_.ordersPerRound;
        Connection connection;
        connection.open(shop_.connectionString());
        fillPaymentOrders(connection);
        connection.close();
        DbPool::instance().clear();
    }

    int run() {
        ::setenv("QEL_GATEWAY_TIMEOUT", std::to_string(kGatewayTimeoutSeconds).c_str(), 1);
        std::printf("payment rounds: %d orders on %s, gateway %s, seed %u, shop %s\n", total_, shop_.database(),
                    server_.url().c_str(), settings_.seed, home_.c_str());
        // Ends after the requested number of kills that landed, or after 3 × kills tries,
        // whichever comes first.
        for (int k = 0; kills_ < settings_.kills && k < 3 * settings_.kills; ++k) {
            // The aimed kills are spread over the rounds; they are counted on their own.
            const bool aimed = aimedKills_ < settings_.aimed &&
                               (kills_ - aimedKills_ >= settings_.kills - settings_.aimed || k % 4 == 1);
            killRound(aimed);
        }
        // Fault rounds repeat until enough faults were actually applied, giving up after 3 × late
        // + 3 rounds.
        for (int k = 0; lateReplies_ < settings_.late && k < 3 * settings_.late + 3; ++k) faultRound("late");
        for (int k = 0; garbageReplies_ < settings_.garbage && k < 3 * settings_.garbage + 3; ++k)
            faultRound("garbage");
        ::unsetenv("QEL_GATEWAY_TIMEOUT");
        // Only accepted and recorded are taken from this last judgement; the other printed counts
        // come from worst_.
        const Counts end = judge("end");
        std::printf(
            "pay --ready kills: %d (%d aimed right after the gateway accepted a capture; %d tries)\n"
            "late replies: %d, unreadable replies: %d\n"
            "captures the gateway accepted: %ld, recorded in BILLINGLOG: %ld\n"
            "orders charged twice: %ld\n"
            "captures accepted but unrecorded after recovery: %ld\n"
            "orders recorded twice: %ld\n"
            "payments still of unknown outcome after recovery: %ld, released orders left unpaid: %ld\n",
            kills_, aimedKills_, tries_, lateReplies_, garbageReplies_, end.accepted, end.recorded,
            worst_.chargedTwice, worst_.unrecorded, worst_.recordedTwice, worst_.unknown, worst_.unpaid);
        for (const std::string& example : worst_.examples) std::printf("  %s\n", example.c_str());
        // Passing needs more than Counts::sound(): no payment intent left open, no released order
        // left unpaid and no run that exited with the wrong code.
        const bool sound = worst_.sound() && worst_.unknown == 0 && worst_.unpaid == 0 && failures_ == 0;
        server_.stop();
        if (!sound || settings_.keep) {
            // Any earlier copy is removed first, because fs::copy without overwrite options fails
            // on files that already exist.
            const std::string kept = home_ + "-kept";
            fs::remove_all(kept);
            fs::copy(home_, kept, fs::copy_options::recursive);
            std::printf("the shop, its log, the gateway's ledger and the runs' output are kept in %s\n",
                        kept.c_str());
        }
        return sound ? 0 : 1;
    }

private:
    // Orders "P" + six digits at order status 1 with two lines allocated (one of them with tax
    // and freight), each with the authorisation its capture draws on: fresh for two orders of
    // three (a capture), older than the soft expiry for the third (authorise-and-capture).
    void fillPaymentOrders(Connection& connection) {
        // Emptying these tables lets the P-numbered orders start from a clean shop on every
        // construction.
        for (const char* table : {"ORDERADDRESS", "ORDERLINE", "ORDERHEADER", "AUTHORIZATIONLOG", "BILLINGLOG"})
            connection.execute(std::string("DELETE FROM ") + table);
        // Points the shop's gateway host setting at the simulator's loopback URL.
        connection.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                           {server_.url()});
        Transaction transaction(connection);
        Command header = connection.prepare(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, CARRIERCODE, CURRENCYCODE, WEBPAYMENTMETHOD) "
            "VALUES (?, ?, 'DHL', 'EUR', 2)");
        Command line = connection.prepare(
            "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, AMOUNT, LINETAX, LINEFREIGHT, LINEFREIGHTTAX, "
            "ORDERDISCOUNT) VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
        Command authorisation = connection.prepare(
            "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, "
            "CUSTOMER_CC_EXPYR, AUTH_AUTH_AMOUNT, AUTH_RCODE, ICS_RCODE, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, "
            "BILL_ZIP, BILL_COUNTRY, CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, "
            "BILL_ADDRESS1, CURRENCY, OFFERS, REQUEST_DATETIME, CUSTOMER_CC_TYPE) VALUES (?, '4111111111111111', "
            "'12', '2035', '200.00', 1, 1, ?, 'Amsterdam', 'NH', '1015 CX', 'NL', 'Jan', 'Smit', "
            "'jan@example.com', '+31 20 555', 'Keizersgracht 1', 'EUR', '0:quantity:1^amount:200', ?, 'Visa')");
        // Orders are inserted at Exported, which the runs do not charge until release() moves them
        // on.
        const int waiting = toNumber(OrderStatus::Exported);
        const int allocated = toNumber(LineStatus::Allocated);
        for (int i = 0; i < total_; ++i) {
            const std::string id = orderId(i);
            header.execute({id, waiting});
            line.execute({id, 1, allocated, 25.0 + i % 7, 5.25, 2.5, 0.5});
            line.execute({id, 2, allocated, 50.0, 10.5, 0.0, 0.0});
            char authId[32];
            // A "9" followed by i zero-padded to 21 digits gives a 22-character id; i = 5 gives
            // "9" followed by twenty zeros and then "5".
            std::snprintf(authId, sizeof authId, "9%021d", i);
            // Every third order (i % 3 == 2) gets an authorisation 150 hours old; the others get
            // one an hour old.
            authorisation.execute({id, authId, localTimeBack(i % 3 == 2 ? 150 : 1)});
        }
        transaction.commit();
    }

    // Fixed-width ids make string order match numeric order, which the range update in release()
    // relies on.
    static std::string orderId(int i) {
        char id[16];
        std::snprintf(id, sizeof id, "P%06d", i);
        return id;
    }

    // Moves the next block of ids [from, released_) to InFulfilment. For example, released_ 8 and
    // count 4 cover P000008 up to but not including P000012. Once every order is released, from
    // equals released_ and the range is empty.
    void release(int count) {
        const int from = released_;
        released_ = std::min(total_, released_ + count);
        Connection connection;
        connection.open(shop_.connectionString());
        connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID >= ? AND ORDERID < ?",
                           {toNumber(OrderStatus::InFulfilment), orderId(from), orderId(released_)});
        connection.close();
        DbPool::instance().clear();
    }

    void killRound(bool aimed) {
        // Every try is counted, whether or not the kill lands.
        ++tries_;
        release(settings_.ordersPerRound);
        sim::GatewayFaults faults;
        // Half the rounds get 50 ms of gateway latency, which varies the moment a random kill
        // hits.
        faults.latencyMs = std::bernoulli_distribution(0.5)(random_) ? 50 : 0;
        if (aimed) {
            // The simulator gets the "hold" mode with a late reply and the marker file; the loop
            // below watches that file grow.
            faults.mode = "hold";
            faults.lateMs = kLateMs;
            faults.marker = marker_;
        }
        server_.setFaults(faults);
        const std::uintmax_t before = sizeOf(marker_);
        bool killed = false, afterAcceptance = false;
        {
            PayRun run(home_, log_);
            if (aimed) {
                const auto deadline = Clock::now() + std::chrono::seconds(60);
                // Waits until the marker grows, the run ends on its own or 60 s pass.
                while (sizeOf(marker_) == before && !run.poll() && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                // Only a grown marker counts the kill as coming after acceptance.
                afterAcceptance = sizeOf(marker_) != before;
            } else {
                // A random kill lands somewhere in [0, expected] seconds. expected is the longest
                // run seen finishing on its own, and at least 0.3 s.
                const double expected = std::max(0.3, runSeconds_);
                std::this_thread::sleep_for(std::chrono::duration<double>(
                    std::uniform_real_distribution<double>(0.0, expected)(random_)));
            }
            killed = run.kill();
            // When a random kill does not land, that run's duration widens the window for later
            // random kills.
            if (!killed && !aimed) runSeconds_ = std::max(runSeconds_, run.seconds());
        }
        // Faults are cleared before recovery so that the recovery run meets a gateway that answers
        // well.
        server_.setFaults({});
        if (killed) ++kills_;
        if (killed && afterAcceptance) ++aimedKills_;
        recover();
        judge(aimed ? "aimed kill" : "kill");
    }

    void faultRound(const std::string& mode) {
        release(2);
        sim::GatewayFaults faults;
        faults.mode = mode;
        faults.lateMs = kLateMs;
        server_.setFaults(faults);
        // The difference in faultsApplied() counts only the faults applied during this round's
        // run.
        const size_t before = server_.faultsApplied();
        int code = 0;
        {
            PayRun run(home_, log_);
            code = run.wait();
        }
        server_.setFaults({});
        const int applied = static_cast<int>(server_.faultsApplied() - before);
        (mode == "late" ? lateReplies_ : garbageReplies_) += applied;
        // A run whose capture met a fault must exit 1; any other exit code counts as a failure.
        if (applied > 0 && code != 1) {
            std::printf("  a run whose capture had a %s reply exited %d, not 1\n", mode.c_str(), code);
            ++failures_;
        }
        recover();
        judge(mode + " reply");
    }

    // One pay --ready to its end, with the gateway answering well: it resolves what the round
    // left open and charges what is left.
    void recover() {
        PayRun run(home_, log_);
        const int code = run.wait();
        // Recovery must exit 0; anything else counts as a failure, but the round still goes on to
        // be judged.
        if (code != 0) {
            std::printf("  the recovery run exited %d\n", code);
            ++failures_;
        }
        DbPool::instance().clear();
    }

    Counts judge(const std::string& round) {
        Counts counts;
        std::map<std::string, int> capturesOf;
        std::map<std::string, std::string> acceptedIds;  // request id -> order
        std::ifstream in(ledger_);
        for (std::string text; std::getline(in, text);) {
            // Parsing without exceptions: unreadable lines are discarded and skipped.
            const auto entry = nlohmann::json::parse(text, nullptr, false);
            if (entry.is_discarded() || !entry.value("accepted", false)) continue;
            // Only accepted entries whose services include ics_bill count as captures.
            if (entry.value("services", "").find("ics_bill") == std::string::npos) continue;
            const std::string order = entry.value("order", "");
            ++capturesOf[order];
            // Keyed by request id, so a repeated id is counted once here but still adds to
            // capturesOf.
            acceptedIds[entry.value("request_id", "")] = order;
            ++counts.accepted;
        }
        Connection connection;
        connection.open(shop_.connectionString());
        std::map<std::string, int> rowsOf;
        std::set<std::string> recordedIds;
        for (Recordset rows = connection.query("SELECT BILL_REQUEST_ID, MERCHANT_REF_NUMBER FROM BILLINGLOG");
             !rows.eof(); rows.moveNext()) {
            ++rowsOf[rows.field("MERCHANT_REF_NUMBER").toText()];
            recordedIds.insert(rows.field("BILL_REQUEST_ID").toText());
            ++counts.recorded;
        }
        std::set<std::string> waitingOrders;
        // Released orders that still have an allocated line, meaning some of their charge is still
        // waiting.
        for (Recordset rows = connection.query(
                 "SELECT DISTINCT h.ORDERID FROM ORDERHEADER h, ORDERLINE l WHERE h.ORDERID = l.ORDERID AND "
                 "h.ORDERSTATUS = ? AND l.LINESTATUS = ?",
                 {toNumber(OrderStatus::InFulfilment), toNumber(LineStatus::Allocated)});
             !rows.eof(); rows.moveNext())
            waitingOrders.insert(rows.field("ORDERID").toText());
        counts.unpaid = static_cast<long>(waitingOrders.size());
        // Every payment intent still open after recovery counts as an outcome still unknown.
        counts.unknown = connection.query("SELECT INTENTKEY FROM PAYMENTINTENT WHERE STATE = 'open'").recordCount();
        connection.close();
        DbPool::instance().clear();

        for (const auto& [order, n] : capturesOf) {
            if (n > 1) {
                ++counts.chargedTwice;
                counts.examples.push_back(order + " charged " + std::to_string(n) + " times");
            }
        }
        for (const auto& [id, order] : acceptedIds) {
            // An accepted capture counts as unrecorded when its request id has no BILLINGLOG row,
            // or when its order still has a line waiting.
            if (!recordedIds.count(id) || waitingOrders.count(order)) {
                ++counts.unrecorded;
                counts.examples.push_back(order + ": capture " + id + " accepted but not recorded");
            }
        }
        for (const auto& [order, n] : rowsOf) {
            if (n > 1) {
                ++counts.recordedTwice;
                counts.examples.push_back(order + " has " + std::to_string(n) + " BILLINGLOG rows");
            }
        }
        // Only the first five examples are kept, in the order they were found: charged twice, then
        // unrecorded, then recorded twice.
        if (counts.examples.size() > 5) counts.examples.resize(5);
        // The whole Counts, examples included, replaces worst_ as soon as any one count exceeds
        // it. worst_ is therefore the latest round that raised a count, not a maximum taken field
        // by field.
        if (counts.chargedTwice > worst_.chargedTwice || counts.unrecorded > worst_.unrecorded ||
            counts.recordedTwice > worst_.recordedTwice || counts.unknown > worst_.unknown ||
            counts.unpaid > worst_.unpaid) {
            std::printf("  after %s: %ld charged twice, %ld unrecorded, %ld recorded twice, %ld unknown, %ld "
                        "unpaid\n",
                        round.c_str(), counts.chargedTwice, counts.unrecorded, counts.recordedTwice,
                        counts.unknown, counts.unpaid);
            worst_ = counts;
        }
        // Prints a progress line every 20 judgements, the final one included.
        if (++rounds_ % 20 == 0) std::printf("  %d payment rounds done\n", rounds_);
        return counts;
    }

    PaymentRoundSettings settings_;
    std::mt19937 random_;
    bench::Shop shop_;
    sim::GatewayHttpServer server_;
    std::string home_, ledger_, marker_, log_;
    // released_ is the number of orders released so far; those orders are always the prefix
    // P000000 up to released_.
    int total_ = 0, released_ = 0, rounds_ = 0;
    int kills_ = 0, aimedKills_ = 0, tries_ = 0, lateReplies_ = 0, garbageReplies_ = 0, failures_ = 0;
    // The starting window for random kills, before any run has been seen finishing on its own.
    double runSeconds_ = 1.0;
    Counts worst_;
};

}  // namespace

// ordersPerRound keeps its default of 4, so the full rounds fill (300 + 20 + 20 + 2) × 4 = 1368
// orders.
PaymentRoundSettings fullPaymentRounds(unsigned seed, bool postgres, bool keep) {
    PaymentRoundSettings settings;
    settings.kills = 100;
    settings.aimed = 25;
    settings.late = 20;
    settings.garbage = 20;
    settings.seed = seed;
    settings.postgres = postgres;
    settings.keep = keep;
    return settings;
}

int runPaymentRounds(const PaymentRoundSettings& settings) {
    // Any exception from construction, such as a simulator that cannot start, reaches the caller
    // before any round runs.
    PaymentRounds rounds(settings);
    return rounds.run();
}

}  // namespace qel::crash
