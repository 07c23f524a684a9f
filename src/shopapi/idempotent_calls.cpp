#include "shopapi/idempotent_calls.h"

#include <sodium.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/sales.h"
#include "payment/cc_payment.h"
#include "payment/first_authorization.h"
#include "payment/payment_intent.h"
#include "payment/payment_lock.h"
#include "platform/process/clock.h"
#include "platform/db/connection.h"
#include "requisition/access_tokens.h"
#include "requisition/requisition_server.h"

namespace qel {
namespace {

// The key of the request fingerprints: 32 random bytes, hex, in <config>/idempotency.key (0600),
// made on first use. Keyed, because a form's fingerprint covers its card number: without the
// key nobody can test guesses of the number against a stored fingerprint.
std::string fingerprintKey() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::string path = homeConfigFile("idempotency.key");
    std::ifstream in(path);
    std::string hex;
    if (in >> hex && hex.size() == crypto_generichash_KEYBYTES * 2) return hex;
    unsigned char bytes[crypto_generichash_KEYBYTES];
    randombytes_buf(bytes, sizeof bytes);
    char text[crypto_generichash_KEYBYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    replaceFileContents(path, std::string(text) + "\n", 0600);
    return text;
}

std::string requestHash(const HttpCall& request) {
    const std::string hexKey = fingerprintKey();
    unsigned char key[crypto_generichash_KEYBYTES];
    sodium_hex2bin(key, sizeof key, hexKey.data(), hexKey.size(), nullptr, nullptr, nullptr);
    crypto_generichash_state state;
    crypto_generichash_init(&state, key, sizeof key, crypto_generichash_BYTES);
    sodium_memzero(key, sizeof key);
    for (const std::string* part : {&request.method, &request.path, &request.body}) {
        const uint64_t size = part->size();
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part->data()), part->size());
    }
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state, digest, sizeof digest);
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool validKey(const std::string& key) {
    if (key.empty() || key.size() > 200) return false;
    for (const char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

std::string storedAnswer(const HttpAnswer& answer) {
    return nlohmann::json{{"status", answer.status}, {"body", answer.body}, {"type", answer.contentType}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "YYYY-MM-DD HH:MM:SS" in UTC, `ahead` seconds from now: deadlines compare as text.
std::string utcText(long ahead = 0) {
    const std::time_t t = std::time(nullptr) + ahead;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "?";
    return name;
}

// The start time of a process (field 22 of /proc/PID/stat): a pid used again by a later process
// is told apart by it. Empty when the process is gone.
std::string processStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return "";
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return "";
}

// This process, as OWNER: "host:pid:start".
const std::string& thisOwner() {
    static const std::string owner = hostName() + ":" + std::to_string(::getpid()) + ":" + processStart(::getpid());
    return owner;
}

// Whether the owner of a claim is a process of this machine that has ended.
bool ownerEnded(const std::string& owner) {
    const size_t first = owner.find(':'), second = owner.rfind(':');
    if (first == std::string::npos || second == first || owner.substr(0, first) != hostName()) return false;
    const long pid = std::strtol(owner.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
    return pid <= 0 || processStart(pid) != owner.substr(second + 1);
}

// The longest a call can run once claimed: waiting its turn behind another call of the order,
// then asking the gateway what became of an earlier request and sending its own.
long callSeconds(const HttpCall& request) {
    double gateway = 30;
    if (const char* text = std::getenv("QEL_GATEWAY_TIMEOUT")) {
        const double seconds = std::strtod(text, nullptr);
        if (seconds > 0 && seconds < 86400) gateway = seconds;
    }
    long seconds = static_cast<long>(kPaymentLockWaitSeconds + 4 * gateway) + 30;
    if (request.path.find("/order-request") != std::string::npos) seconds += 600;
    return seconds;
}

using Json = nlohmann::ordered_json;

HttpAnswer replayed(HttpAnswer answer) {
    answer.headers.emplace_back("Idempotent-Replayed", "true");
    return answer;
}

// The answer the call would have given, from its intent closed afterwards (by this request's
// resolution, a payment run or `qelorder payments reconcile`).
HttpAnswer answerOfIntent(const PaymentIntent& intent, Connection& connection) {
    const bool accepted = intent.state == kIntentAccepted;
    const Json requestId = intent.requestId.empty() ? Json(nullptr) : Json(intent.requestId);
    Json body;
    std::string refusal;
    if (intent.kind == kIntentRefund) {
        body = {{"refunded", accepted}, {"amount", std::strtod(intent.amount.c_str(), nullptr)}, {"request_id", requestId}};
        refusal = "the gateway refused the refund";
    } else if (intent.kind == kIntentReauthorise) {
        body = {{"authorised", accepted}, {"request_id", requestId}};
        refusal = "the gateway refused the authorisation";
    } else {
        std::vector<std::pair<std::string, std::string>> values;
        loggedAuthorizationValues(connection, intent.requestId, values);
        for (const auto& [name, value] : values) body[name] = value;
        body["authorised"] = accepted;
        refusal = "not authorised";
    }
    if (!accepted) body["error"] = refusal;
    return jsonAnswer(accepted ? 200 : 422, body);
}

class KeyClaim {
public:
    KeyClaim(Connection& connection, std::string caller, std::string key)
        : connection_(connection), caller_(std::move(caller)), key_(std::move(key)) {}

    // Runs the call with its intents tied to the key; stores its answer unless the shop failed.
    HttpAnswer run(const std::function<HttpAnswer()>& call) {
        HttpAnswer answer;
        try {
            const IntentWitnessScope witness([this](Connection& intentConnection, const PaymentIntent& intent) {
                intentConnection.execute(
                    "UPDATE IDEMPOTENTCALL SET INTENTKEY = ? WHERE CALLER = ? AND IDEMKEY = ? AND INTENTKEY IS NULL",
                    {intent.key, caller_, key_});
            });
            answer = call();
        } catch (...) {
            // The call failed before it was answered: the key is free again for a retry, unless
            // a request went out (its intent settles the key).
            release();
            throw;
        }
        if (answer.status >= 500) {
            // The shop failed, not the request: the same key may be sent again.
            release();
            return answer;
        }
        store(answer);
        return answer;
    }

    void store(const HttpAnswer& answer) {
        connection_.execute(
            "UPDATE IDEMPOTENTCALL SET STATUS = ?, ANSWER = ? WHERE CALLER = ? AND IDEMKEY = ? AND OWNER = ?",
            {answer.status, storedAnswer(answer), caller_, key_, thisOwner()});
    }

    // Frees the key when nothing was sent under it; with an intent, the key is left for the next
    // request to settle through it, at once (its deadline is now).
    void release() {
        connection_.execute("DELETE FROM IDEMPOTENTCALL WHERE CALLER = ? AND IDEMKEY = ? AND OWNER = ? AND "
                            "INTENTKEY IS NULL",
                            {caller_, key_, thisOwner()});
        connection_.execute("UPDATE IDEMPOTENTCALL SET DEADLINEUTC = ? WHERE CALLER = ? AND IDEMKEY = ? AND OWNER = ?",
                            {utcText(-1), caller_, key_, thisOwner()});
    }

private:
    Connection& connection_;
    std::string caller_, key_;
};

// A key whose call ended without an answer (its process died, or its deadline passed): the
// outcome is learnt through the call's intent and answered as the call would have; a call that
// sent nothing runs now.
HttpAnswer settle(Connection& connection, KeyClaim& claim, const std::string& intentKey,
                  const std::function<HttpAnswer()>& call) {
    if (intentKey.empty()) return claim.run(call);
    bool found = false;
    PaymentIntent intent = findIntent(connection, intentKey, found);
    if (found && intent.state == kIntentOpen) {
        int captured = 0;
        CCPayment().resolveOrder(intent.orderId, captured);
        intent = findIntent(connection, intentKey, found);
    }
    if (!found || intent.state == kIntentNotCharged) {
        // Nothing was charged under it: the call runs afresh under a new intent.
        connection.execute("UPDATE IDEMPOTENTCALL SET INTENTKEY = NULL WHERE INTENTKEY = ?", {intentKey});
        return claim.run(call);
    }
    if (intent.state == kIntentOpen) {
        claim.release();
        HttpAnswer answer = errorAnswer(503, "the outcome of the earlier request with this Idempotency-Key is not known "
                                             "yet (" + unknownOutcomeText(intent.kind) + ", payment intent " +
                                             intent.key + "); ask again later");
        answer.headers.emplace_back("Retry-After", "30");
        return answer;
    }
    HttpAnswer answer = answerOfIntent(intent, connection);
    claim.store(answer);
    return replayed(answer);
}

}  // namespace

HttpAnswer answerOnce(const HttpCall& request, const std::string& caller, const std::function<HttpAnswer()>& call) {
    const std::string& key = request.idempotencyKey;
    if (key.empty()) return call();
    if (!validKey(key)) return errorAnswer(400, "the Idempotency-Key must be 1 to 200 printable ASCII characters");
    const std::string hash = requestHash(request);
    Connection connection;
    connection.open(Sls_ConnectionString());
    KeyClaim claim(connection, caller, key);
    const int64_t claimed = connection.execute(
        "INSERT INTO IDEMPOTENTCALL (CALLER, IDEMKEY, REQUESTHASH, STATUS, CREATEDUTC, OWNER, DEADLINEUTC) "
        "VALUES (?, ?, ?, 0, ?, ?, ?) ON CONFLICT (CALLER, IDEMKEY) DO NOTHING",
        {caller, key, hash, utcText(), thisOwner(), utcText(callSeconds(request))});
    if (claimed == 1) return claim.run(call);
    Recordset first = connection.query(
        "SELECT REQUESTHASH, STATUS, ANSWER, OWNER, DEADLINEUTC, INTENTKEY FROM IDEMPOTENTCALL WHERE CALLER = ? AND "
        "IDEMKEY = ?",
        {caller, key});
    if (first.isEmpty()) return errorAnswer(409, "the request with this Idempotency-Key is still being answered");
    if (first.field("REQUESTHASH").toText() != hash)
        return errorAnswer(422, "this Idempotency-Key was sent before with another request; use a new key");
    if (first.field("STATUS").toInt32() == 0) {
        const std::string owner = textOrEmpty(first.field("OWNER"));
        const std::string deadline = textOrEmpty(first.field("DEADLINEUTC"));
        // A claim of the time before deadlines (no owner) ends like one whose process died.
        const bool ended = owner.empty() || deadline <= utcText() || ownerEnded(owner);
        if (!ended)
            return errorAnswer(409, "the request with this Idempotency-Key is still being answered; ask again later");
        // Take the claim over; of two requests settling it at once, one does.
        const int64_t taken = connection.execute(
            "UPDATE IDEMPOTENTCALL SET OWNER = ?, DEADLINEUTC = ? WHERE CALLER = ? AND IDEMKEY = ? AND STATUS = 0 AND "
            "COALESCE(OWNER, '') = ? AND COALESCE(DEADLINEUTC, '') = ?",
            {thisOwner(), utcText(callSeconds(request)), caller, key, owner, deadline});
        if (taken != 1)
            return errorAnswer(409, "the request with this Idempotency-Key is still being answered; ask again later");
        return settle(connection, claim, textOrEmpty(first.field("INTENTKEY")), call);
    }
    const auto stored = nlohmann::json::parse(textOrEmpty(first.field("ANSWER")), nullptr, false);
    return replayed(HttpAnswer{stored.value("status", 500), stored.value("body", std::string()),
                               stored.value("type", std::string("application/json")), {}});
}

}  // namespace qel
