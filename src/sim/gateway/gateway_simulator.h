// GatewaySimulator: a deterministic stand-in for the payment gateway, as test gateways behave.
// It answers a request body (the form IcsClient posts) with the reply text (name=value lines).
//
// Replies, by the services asked for in "ics_applications" ("ics_auth", "ics_bill",
// "ics_auth, ics_bill", "ics_credit"):
// - accepted: "ics_rcode" 1, "ics_rflag" "SOK", a fresh "request_id", "ics_version", and per
//   service "auth_*" ("auth_auth_code" "123456", "auth_auth_amount" the total asked),
//   "bill_*" ("bill_bill_amount") or "credit_*" fields; a refund echoes "bill_request_id".
// - card 4000000000000002, or a total of 10000.00 or more: 0 "DCARDREFUSED";
//   card 4000000000000119: -1 "ESYSTEM"; an expiry month before this month: 0 "DINVALIDDATA";
//   no merchant id or no offer line: 0 "DMISSINGFIELD"; other services: 0 "DINVALIDDATA".
// - With the ledger on (the HTTP simulator) it keeps the authorised, captured and refunded
//   totals per request id and refuses (0 "DINVALIDDATA") a capture above what its authorisation
//   left, or a refund above what its capture left. Ids it never issued are taken on trust.
//   setChecksAmounts(false) makes it a gateway that accepts any amount (a refund above the
//   capture too): the shop's own bounds are then all that stands in the way.
// - Idempotency key: a request with "idempotency_key" is answered once; the same key again gets
//   the first reply word for word and nothing is authorised, captured or refunded anew. Keyed
//   requests are answered one at a time, so two copies of one request never both act.
// - Reversal: "ics_applications" "ics_auth_reversal" with "auth_request_id" releases that
//   authorisation's hold: "ics_rcode" 1, "auth_reversal_rcode" 1, "auth_reversal_amount" the hold
//   released. With the ledger on, a reversal of an id it never issued, of a captured or of an
//   already reversed authorisation is refused (0 "DINVALIDDATA"); without it, ids are taken on
//   trust. setAllowsReversals(false) refuses every reversal (0 "DNOTALLOWED"). Keyed like the
//   rest: a resend is answered with the first reply and releases nothing twice.
// - Query: "ics_applications" "ics_query" with "idempotency_key" answers "query_rcode" 1,
//   "query_rflag" "SOK" and the original reply's fields when a request with that key was
//   answered, else "query_rcode" 0, "query_rflag" "DNOTFOUND" (nothing was received under it).
// - Ledger file (setLedgerFile): every request that moves money is appended as one JSON line
//   (key, request id, services, merchant reference, amount, accepted, reply) and fsynced BEFORE
//   the reply leaves; at start the file's replies are loaded, so keys outlive a restart.
// Request ids are 22 digits, unique and increasing across processes and restarts.
// answer() may be called from several threads at once.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qel::sim {

class GatewaySimulator {
public:
    explicit GatewaySimulator(bool keepLedger = false) : keepLedger_(keepLedger) {}
    ~GatewaySimulator();
    GatewaySimulator(const GatewaySimulator&) = delete;
    GatewaySimulator& operator=(const GatewaySimulator&) = delete;

    // What one answer did, for the server's fault modes.
    struct Outcome {
        bool movesMoney = false;  // an authorisation (a hold), a capture, authorise-and-capture or refund
        bool accepted = false;
        bool replayed = false;    // the first reply of a key seen before
        std::string key;
    };
    std::string answer(const std::string& formBody, Outcome* outcome = nullptr);
    // Appends the ledger to `path` (created when missing, mode 0644) after loading what it holds;
    // false with the reason when it cannot be opened.
    bool setLedgerFile(const std::string& path, std::string& error);
    void setChecksAmounts(bool checks) { checksAmounts_ = checks; }
    // false: every reversal is refused (0 "DNOTALLOWED"), as by a gateway that does not allow them.
    void setAllowsReversals(bool allows) { allowsReversals_ = allows; }
    // With the ledger on: the authorisations holding a card, neither captured nor reversed.
    std::vector<std::string> heldAuthorisationIds();
    size_t heldAuthorisations();

    // The next request id: 16 digits of microseconds since 1970, then 6 of the process id.
    static std::string nextRequestId();

private:
    std::string answerFresh(const std::string& formBody, Outcome& outcome);
    std::string answerReversal(const std::vector<std::pair<std::string, std::string>>& in, bool otherServices,
                               std::vector<std::pair<std::string, std::string>>& out, Outcome& outcome);
    void writeLedger(const std::string& key, const std::string& formBody, const std::string& replyText,
                     const Outcome& outcome);
    struct Account {
        double authorised = 0, captured = 0, refunded = 0;
        bool reversed = false;
    };
    bool keepLedger_;
    std::atomic<bool> checksAmounts_{true};
    std::atomic<bool> allowsReversals_{true};
    std::mutex mutex_;
    std::map<std::string, Account> authorisations_;  // by authorisation request id
    std::map<std::string, std::string> captureOf_;   // capture request id -> authorisation id
    std::map<std::string, double> capturedBy_;       // capture request id -> amount
    std::map<std::string, double> refundedFrom_;     // capture request id -> refunded amount
    std::mutex keyedMutex_;                          // one keyed request at a time
    std::map<std::string, std::string> replies_;     // idempotency key -> first reply
    int ledgerFd_ = -1;
};

// The host name under which the simulator answers in-process.
inline constexpr const char* kInProcessGatewayHost = "simulator";

}  // namespace qel::sim
