/*
 * Keeps the PAYMENTINTENT table, where each intent records one gateway request so that an unknown
 * outcome can be looked up and resolved later. newIntent keys the client's request with a fresh
 * idempotency key, totals its offer lines and keeps the body. openIntent commits the intent on a
 * connection of its own, letting a thread-local witness write in the same transaction. closeIntent
 * moves an open intent to its final state only once, and the readers list intents by order, kind
 * or key. restoreRequest rebuilds a client from a stored body, and queryTransaction asks the
 * gateway what became of a key.
 */
#include "payment/payment_intent.h"

#include <sodium.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "lib/guard.h"
#include "payment/card_vault.h"
#include "payment/ics_client.h"
#include "payment/payment_values.h"
#include "platform/process/clock.h"
#include "platform/failure.h"
#include "platform/db/sql_marks.h"
#include "platform/variant.h"

namespace qel {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string utcNow() {
    return systemTimeText("%Y-%m-%d %H:%M:%S", TimeZoneOf::Utc);
}

// The request as stored: the form body with the card number sealed.
std::string storedBody(const IcsClient& ics) {
    return ics.storedRequestBody();
}

// The total of the request's offer lines (quantity times amount), as the gateway adds it up.
std::string requestTotal(const IcsClient& ics) {
    // Counts only items named offer… (any case) with a colon; quantity defaults to 1 and amount to
    // 0, and strtod turns unreadable numbers into 0. E.g. quantity 3 at amount 0.333 gives 0.999,
    // rounded to cents as 1.00.
    double total = 0;
    for (const std::string& item : ics.GetRequestItems()) {
        if (toLower(item.substr(0, 5)) != "offer") continue;
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        double quantity = 1, amount = 0;
        for (const auto& [name, value] : offerLineFields(item.substr(colon + 1))) {
            const std::string lowered = toLower(name);
            if (lowered == "quantity") quantity = std::strtod(value.c_str(), nullptr);
            if (lowered == "amount") amount = std::strtod(value.c_str(), nullptr);
        }
        total += quantity * amount;
    }
    return amountText(std::round(total * 100) / 100);
}

PaymentIntent intentOf(Recordset& rows) {
    PaymentIntent intent;
    auto text = [&](const char* column) { return textOrEmpty(rows.field(column)); };
    intent.key = text("INTENTKEY");
    intent.orderId = text("ORDERID");
    intent.kind = text("KIND");
    intent.lines = text("LINES");
    intent.amount = text("AMOUNT");
    intent.state = text("STATE");
    intent.request = text("REQUEST");
    intent.requestId = text("REQUESTID");
    intent.note = text("NOTE");
    intent.createdUtc = text("CREATEDUTC");
    return intent;
}

// The trailing space lets callers append a WHERE clause directly.
constexpr const char* kIntentColumns =
    "SELECT INTENTKEY, ORDERID, KIND, LINES, AMOUNT, STATE, REQUEST, REQUESTID, NOTE, CREATEDUTC FROM "
    "PAYMENTINTENT ";

}  // namespace

// At most 40 characters of the order id, each byte other than a letter, digit, '-' or '_' turned
// into '_'; e.g. 'A 12/3' becomes 'A_12_3'.
std::string intentKeyPrefix(const std::string& orderId) {
    std::string key;
    for (unsigned char c : orderId) {
        if (key.size() >= 40) break;
        key += std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    }
    return key;
}

std::string newIntentKey(const std::string& orderId) {
    const std::string key = intentKeyPrefix(orderId);
    // 12 random bytes as lowercase hex give 24 characters, so a key is at most 40 + 1 + 24 = 65
    // characters long.
    unsigned char random[12];
    randombytes_buf(random, sizeof random);
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return key + "-" + hex;
}

PaymentIntent newIntent(IcsClient& ics, const std::string& kind, const std::string& orderId,
                        const std::string& lines) {
    PaymentIntent intent;
    intent.key = newIntentKey(orderId);
    intent.orderId = orderId;
    intent.kind = kind;
    intent.lines = lines;
    intent.state = kIntentOpen;
    intent.createdUtc = utcNow();
    // The key goes on the request before the amount and body are taken, so the stored body carries
    // the same idempotency key.
    ics.SetField(kIdempotencyKeyField, intent.key);
    intent.amount = requestTotal(ics);
    intent.request = storedBody(ics);
    return intent;
}

// REQUESTID, NOTE and CLOSEDUTC are left for closeIntent; no transaction is opened here.
void storeIntent(Connection& connection, const PaymentIntent& intent) {
    connection.execute(
        "INSERT INTO PAYMENTINTENT (INTENTKEY, ORDERID, KIND, LINES, AMOUNT, STATE, REQUEST, CREATEDUTC) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {intent.key, intent.orderId, intent.kind, intent.lines, intent.amount, intent.state, intent.request,
         intent.createdUtc});
}

namespace {
// One witness per thread; each scope saves the current one and puts it back on destruction, so
// scopes nest.
thread_local IntentWitness intentWitness;
}  // namespace

IntentWitnessScope::IntentWitnessScope(IntentWitness witness) : previous_(std::move(intentWitness)) {
    intentWitness = std::move(witness);
}

IntentWitnessScope::~IntentWitnessScope() {
    intentWitness = std::move(previous_);
}

PaymentIntent openIntent(const std::string& connectionString, IcsClient& ics, const std::string& kind,
                         const std::string& orderId, const std::string& lines) {
    const PaymentIntent intent = newIntent(ics, kind, orderId, lines);
    // A connection of its own: the intent is committed whatever the caller's connection does.
    Connection connection;
    connection.open(connectionString);
    Transaction transaction(connection);
    storeIntent(connection, intent);
    // The witness writes inside the intent's transaction, so its writes are committed together
    // with the intent.
    if (intentWitness) intentWitness(connection, intent);
    transaction.commit();
    connection.close();
    return intent;
}

void closeIntent(Connection& connection, const std::string& key, const std::string& state,
                 const std::string& requestId, const std::string& note) {
    // The STATE = open condition makes closing happen once: a second close, or an unknown key,
    // changes no row and raises. An empty request id or note is stored as NULL.
    const int64_t changed = connection.execute(
        "UPDATE PAYMENTINTENT SET STATE = ?, REQUESTID = ?, NOTE = ?, CLOSEDUTC = ? WHERE INTENTKEY = ? AND "
        "STATE = ?",
        {state, requestId.empty() ? Variant::null() : Variant(requestId),
         note.empty() ? Variant::null() : Variant(note), utcNow(), key, kIntentOpen});
    if (changed != 1)
        raiseFailure(errnum::InvalidCall, "The payment intent " + key + " is not open any more",
                     "CCPayment.intent");
}

std::vector<PaymentIntent> openIntents(Connection& connection, const std::string& orderId) {
    std::vector<PaymentIntent> found;
    // An empty order id lists every order's open intents; rows come oldest first, with the key
    // breaking ties.
    Recordset rows =
        orderId.empty()
            ? connection.query(std::string(kIntentColumns) + "WHERE STATE = ? ORDER BY CREATEDUTC, INTENTKEY",
                               {kIntentOpen})
            : connection.query(std::string(kIntentColumns) +
                                   "WHERE ORDERID = ? AND STATE = ? ORDER BY CREATEDUTC, INTENTKEY",
                               {orderId, kIntentOpen});
    for (; !rows.eof(); rows.moveNext()) found.push_back(intentOf(rows));
    return found;
}

std::vector<PaymentIntent> intentsOfKind(Connection& connection, const std::string& kind, const std::string& orderId) {
    std::vector<PaymentIntent> found;
    // Every state is listed, not only open ones.
    Recordset rows =
        orderId.empty()
            ? connection.query(std::string(kIntentColumns) + "WHERE KIND = ? ORDER BY CREATEDUTC, INTENTKEY", {kind})
            : connection.query(std::string(kIntentColumns) +
                                   "WHERE ORDERID = ? AND KIND = ? ORDER BY CREATEDUTC, INTENTKEY",
                               {orderId, kind});
    for (; !rows.eof(); rows.moveNext()) found.push_back(intentOf(rows));
    return found;
}

std::vector<PaymentIntent> openIntents(const std::string& connectionString, const std::string& orderId) {
    Connection connection;
    connection.open(connectionString);
    auto found = openIntents(connection, orderId);
    connection.close();
    return found;
}

// An unknown key sets found to false and returns a default intent.
PaymentIntent findIntent(Connection& connection, const std::string& key, bool& found) {
    Recordset rows = connection.query(std::string(kIntentColumns) + "WHERE INTENTKEY = ?", {key});
    found = !rows.isEmpty();
    return found ? intentOf(rows) : PaymentIntent{};
}

void setLineStatuses(Connection& connection, const std::string& orderId, const std::string& lineList,
                     int32_t status) {
    // The status and order id come first in params, matching the first two marks; each non-empty,
    // trimmed list item adds one line number. E.g. ' 3, ,5' adds 3 and 5 and two marks in the IN
    // list.
    std::vector<Variant> params{Variant(status), Variant(orderId)};
    size_t lines = 0;
    size_t start = 0;
    while (start <= lineList.size()) {
        size_t end = lineList.find(',', start);
        if (end == std::string::npos) end = lineList.size();
        const std::string item = trim(lineList.substr(start, end - start));
        if (!item.empty()) {
            const Variant line(item);
            params.emplace_back(line.toInt32());
            ++lines;
        }
        start = end + 1;
    }
    // A list with no line numbers raises instead of running an update with an empty IN list.
    if (lines == 0) raiseFailure(errnum::InvalidCall, "Invalid procedure call or argument");
    connection.execute(
        "UPDATE ORDERLINE SET LINESTATUS = ? WHERE ORDERID = ? AND LINENR IN (" + parameterMarks(lines) + ")", params);
}

void restoreRequest(const PaymentIntent& intent, IcsClient& ics) {
    Fields fields;
    if (!parseForm(intent.request, fields))
        raiseFailure(errnum::InvalidCall, "The stored request of payment intent " + intent.key +
                                              " cannot be read", "CCPayment.intent");
    // Reset first, so no field of an earlier request remains on the client.
    ics.Reset();
    for (const auto& [name, value] : fields) {
        const std::string lowered = toLower(name);
        if (lowered == "merchant_id") {
            ics.SetMerchantId(value);
        } else if (lowered == "client_lib_version") {
            continue;  // the client adds its own
        } else if (lowered.rfind("offer", 0) == 0 && lowered.size() > 5 &&
                   std::isdigit(static_cast<unsigned char>(lowered[5]))) {
            // The digits after 'offer' give the line index, e.g. 'offer12' gives 12.
            const auto index = static_cast<int16_t>(std::stoi(lowered.substr(5)));
            for (const auto& [offerName, offerValue] : offerLineFields(value))
                ics.SetOfferField(index, offerName, offerValue);
        } else if (lowered == "customer_cc_number") {
            // The stored card number is sealed; it is opened before it goes back on the request.
            ics.SetField(name, openCardNumber(value));
        } else {
            ics.SetField(name, value);
        }
    }
    // Set last, so the intent's key wins over any copy in the stored body.
    ics.SetField(kIdempotencyKeyField, intent.key);
}

bool isAuthorisationKind(const std::string& kind) {
    return kind == kIntentAuthorise || kind == kIntentReauthorise;
}

std::string unknownOutcomeText(const std::string& kind) {
    if (kind == kIntentRefund) return "refund outcome unknown";
    if (kind == "reversal") return "reversal outcome unknown";
    if (isAuthorisationKind(kind)) return "authorisation outcome unknown";
    // Any other kind, authorise-and-capture included, reads as a capture.
    return "capture outcome unknown";
}

// The query runs on a client of its own, copying only host, merchant, timeout and merchant
// reference from like, so like's request and reply stay as they are.
QueryAnswer queryTransaction(const IcsClient& like, const std::string& key, Fields& reply, std::string& why) {
    reply.clear();
    IcsClient query;
    query.SetServerHost(like.GetServerHost());
    query.SetMerchantId(like.merchantId());
    query.SetNumericSetting(like.timeoutSeconds());
    query.SetField("ics_applications", "ics_query");
    query.SetField(kIdempotencyKeyField, key);
    query.SetField("merchant_ref_number", like.GetRequestField("merchant_ref_number"));
    const bool sent = runGuarded([&] { query.Send(); },
                                 [&](const ErrorState& state) { why = state.Description; });
    // A failed send is Unanswered, with why holding the error's description.
    if (!sent) return QueryAnswer::Unanswered;
    const std::string code = trim(query.GetReplyField("query_rcode"));
    if (code == "1") {
        // A found transaction's reply keeps every field except the query's own query_ fields.
        for (const auto& [name, value] : query.replyFields())
            if (toLower(name).rfind("query_", 0) != 0) reply.emplace_back(name, value);
        return QueryAnswer::Found;
    }
    if (code == "0" && trim(query.GetReplyField("query_rflag")) == "DNOTFOUND") return QueryAnswer::NotFound;
    // Any other code or flag also counts as Unanswered, with the reply's ics_rflag in why.
    why = "the gateway does not answer queries by key (ics_rflag " + query.GetReplyField("ics_rflag") + ")";
    return QueryAnswer::Unanswered;
}

}  // namespace qel
