// Payment intents: the record, written before the request, of every gateway request that moves
// or holds money (authorisation, re-authorisation, capture, authorise-and-capture, refund). The gateway accepting a capture and the shop
// database recording it are two systems; the intent is what lets them agree after a kill, a
// late or unreadable reply or a cut connection.
//
// Rules:
// - An intent is committed (its own transaction) BEFORE its request is sent. It holds the order,
//   the lines ("1,2,5"; empty for a refund), the amount, the kind and INTENTKEY, a key of our own
//   unique to the intent. The request carries the key as "idempotency_key".
// - The outcome is recorded together with closing the intent: the log rows, the line statuses
//   and the intent's new state in one transaction (recordOutcome). An intent closes only once.
// - An intent still open after its run is a payment whose outcome is unknown. No fresh request
//   is sent for the lines of an order with an open intent. The next run (and `qelorder payments
//   reconcile`) resolves it first: it asks the gateway for the transaction by the key (query);
//   the original reply found is recorded; "never received" sends the stored request again
//   with the same key (a gateway that honours the key charges once whatever happens); no answer
//   leaves the intent open and the order held ("capture outcome unknown").
// - The stored request keeps the card number sealed (card_vault.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/connection.h"

namespace qel {

class IcsClient;

// Kinds and states as stored in PAYMENTINTENT.
inline constexpr const char* kIntentCapture = "capture";
inline constexpr const char* kIntentAuthoriseAndCapture = "authorise-and-capture";
inline constexpr const char* kIntentRefund = "refund";
// A first authorisation (an order form's) and the renewal of a logged one: each puts a hold on
// the customer's card, so a lost reply would leave a hold the shop knows nothing of.
inline constexpr const char* kIntentAuthorise = "authorisation";
// A re-authorisation's LINES hold the request id of the authorisation it replaces.
inline constexpr const char* kIntentReauthorise = "re-authorisation";
inline constexpr const char* kIntentOpen = "open";
inline constexpr const char* kIntentAccepted = "accepted";
inline constexpr const char* kIntentRefused = "refused";
// Closed by hand: the gateway's own records show it never charged (`payments reconcile --intent
// KEY --not-charged`); the lines may be charged afresh.
inline constexpr const char* kIntentNotCharged = "not-charged";

// The request field that carries the intent key to the gateway.
inline constexpr const char* kIdempotencyKeyField = "idempotency_key";

struct PaymentIntent {
    std::string key, orderId, kind, lines, amount, state, request, requestId, note, createdUtc;
};

// A fresh key: the order id (letters, digits, "-" and "_" kept, at most 40) and 24 random hex
// digits, e.g. "W1001-3f9c…".
std::string newIntentKey(const std::string& orderId);
// What every intent key of the order begins with (before its "-" and random part).
std::string intentKeyPrefix(const std::string& orderId);

// Gives the request its key and makes its intent, not stored yet.
PaymentIntent newIntent(IcsClient& ics, const std::string& kind, const std::string& orderId,
                        const std::string& lines);
// Stores an intent on the caller's connection (inside the caller's transaction, which may hold
// the intents of several orders): its request may go out once that transaction is committed.
void storeIntent(Connection& connection, const PaymentIntent& intent);

// Told of each intent openIntent commits, on the intent's connection inside its transaction: the
// API ties an Idempotency-Key's call to the intent it sent (idempotent_calls.h). One per thread,
// for the scope's life.
using IntentWitness = std::function<void(Connection&, const PaymentIntent&)>;
class IntentWitnessScope {
public:
    explicit IntentWitnessScope(IntentWitness witness);
    ~IntentWitnessScope();
    IntentWitnessScope(const IntentWitnessScope&) = delete;
    IntentWitnessScope& operator=(const IntentWitnessScope&) = delete;

private:
    IntentWitness previous_;
};

// Gives the request its key and commits the intent before anything is sent; raises when the
// intent cannot be stored (then nothing may be sent).
PaymentIntent openIntent(const std::string& connectionString, IcsClient& ics, const std::string& kind,
                         const std::string& orderId, const std::string& lines);

// Closes an open intent on the caller's connection (inside the caller's transaction); raises
// when the intent is not open any more, so that an outcome is never recorded twice.
void closeIntent(Connection& connection, const std::string& key, const std::string& state,
                 const std::string& requestId, const std::string& note = "");

// The open intents of one order ("" for every order), oldest first.
std::vector<PaymentIntent> openIntents(Connection& connection, const std::string& orderId = "");
std::vector<PaymentIntent> openIntents(const std::string& connectionString, const std::string& orderId = "");
// Every intent of one kind (of one order, or "" for every order), oldest first.
std::vector<PaymentIntent> intentsOfKind(Connection& connection, const std::string& kind,
                                         const std::string& orderId = "");
PaymentIntent findIntent(Connection& connection, const std::string& key, bool& found);

// Sets LINESTATUS of the listed lines ("1,2,5") of an order on the caller's connection; a list
// item that is not a whole number fails.
void setLineStatuses(Connection& connection, const std::string& orderId, const std::string& lineList,
                     int32_t status);

// Rebuilds the request of an intent (card number opened, key set) into a fresh client.
void restoreRequest(const PaymentIntent& intent, IcsClient& ics);

// "capture outcome unknown", "refund outcome unknown" or "authorisation outcome unknown": what
// people see for an open intent.
std::string unknownOutcomeText(const std::string& kind);
// Whether the intent is an authorisation or a re-authorisation (a hold, not a charge).
bool isAuthorisationKind(const std::string& kind);

// What the gateway said when asked for the transaction of an intent key.
enum class QueryAnswer { Found, NotFound, Unanswered };
// Asks the gateway (host and merchant id of `like`) for the transaction sent with `key`; on
// Found, `reply` holds the original reply's fields. Never raises; `why` tells why Unanswered.
QueryAnswer queryTransaction(const IcsClient& like, const std::string& key,
                             std::vector<std::pair<std::string, std::string>>& reply, std::string& why);

}  // namespace qel
