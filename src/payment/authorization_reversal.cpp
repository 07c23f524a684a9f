/*
 * Reverses the authorisation a re-authorisation replaced, through reversal intents whose LINES
 * hold the replaced request id. storeReversal writes the intent inside the caller's transaction,
 * and sendReversal sends it and hands the reply to recordReversalReply, which closes the intent
 * accepted or refused. supersededHolds reads the reversal intents back to list the holds that no
 * accepted reversal released. retryReversals stores each settled one again under a fresh key and
 * sends it.
 */
#include "payment/authorization_reversal.h"

#include <map>
#include <optional>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "payment/ics_client.h"
#include "payment/intent_request.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

const char* const kMethod = "CCPayment.reverseAuthorization";

}  // namespace

// Builds a fresh client instead of reusing reauth and copies only its host, merchant and currency,
// so the reversal request carries none of the re-authorisation's other fields.
PaymentIntent storeReversal(Connection& conn, const IcsClient& reauth, const std::string& orderId,
                            const std::string& authRequestId) {
    IcsClient ics;
    ics.SetServerHost(reauth.GetServerHost());
    ics.SetMerchantId(reauth.merchantId());
    ics.SetField("ics_applications", "ics_auth_reversal");
    ics.SetField("auth_request_id", authRequestId);
    ics.SetField("merchant_ref_number", orderId);
    ics.SetField("currency", reauth.GetRequestField("currency"));
    PaymentIntent intent = newIntent(ics, kIntentReversal, orderId, authRequestId);
    // The amount of the hold released: what the replaced authorisation held.
    intent.amount = reauth.GetRequestField("total_amount");
    storeIntent(conn, intent);
    return intent;
}

// replyLooksAccepted decides both the close state and the log. A refusal's "rflag: rmsg" reason is
// stored with the close, while an accepted close gets an empty one. Both messages quote
// intent.lines, the replaced authorisation's request id.
bool recordReversalReply(const PaymentIntent& intent, IcsClient& ics, Connection& conn) {
    const bool released = replyLooksAccepted(ics);
    const std::string why = ics.GetReplyField("ics_rflag") + ": " + ics.GetReplyField("ics_rmsg");
    closeIntent(conn, intent.key, released ? kIntentAccepted : kIntentRefused, ics.GetReplyField("request_id"),
                released ? "" : why);
    if (released)
        LogInfo(kMethod, "Order " + intent.orderId + ": the authorisation ID:" + intent.lines +
                             " a re-authorisation replaced was reversed, ID:" + ics.GetReplyField("request_id"));
    else
        // A warning, not a failure of the run: the hold is listed by `payments`, `doctor` and the
        // metrics until `payments reconcile` or the gateway's back office releases it.
        LogWarning(kMethod, "Order " + intent.orderId + ": the gateway refused to reverse the authorisation ID:" +
                              intent.lines + " a re-authorisation replaced (" + why +
                              "); the card holds it, no longer needed, until it expires or is released at the "
                              "gateway's back office ID:" +
                              ics.GetReplyField("request_id"));
    return released;
}

bool sendReversal(PaymentSession& session, const PaymentIntent& intent, Connection& conn) {
    bool released = false;
    // guardLog logs and swallows any failure in restoring, sending or recording, so released stays
    // false and the intent stays open.
    guardLog(kMethod, [&] {
        IcsClient ics;
        restoreRequest(intent, ics);
        const Variant host = session.parameter("CyberSource Serverhost");
        // The session's server host, when set, replaces the one restored from the stored request.
        if (!host.isNull()) ics.SetServerHost(host.toText());
        sendIntentRequest(ics, intent, kMethod);
        released = recordReversalReply(intent, ics, conn);
    });
    return released;
}

std::vector<SupersededHold> supersededHolds(Connection& conn, const std::string& orderId) {
    // The newest reversal of each replaced authorisation, unless one of them was accepted.
    std::map<std::string, PaymentIntent> newest;
    std::map<std::string, bool> released;
    for (const PaymentIntent& intent : intentsOfKind(conn, kIntentReversal, orderId)) {
        // Keys on order and replaced authorisation together, joined by a newline. For each key,
        // the last intent intentsOfKind returns is the one kept. released[id] stays true once any
        // of that key's reversals was accepted: a refused reversal followed by an accepted one
        // lists nothing, while refused then open lists the open one.
        const std::string id = intent.orderId + "\n" + intent.lines;
        newest[id] = intent;
        if (intent.state == kIntentAccepted) released[id] = true;
    }
    std::vector<SupersededHold> holds;
    // released[id] yields false for a key never marked released, so only keys without an accepted
    // reversal produce a hold.
    for (const auto& [id, intent] : newest)
        if (!released[id])
            holds.push_back({intent.orderId, intent.lines, intent.amount, intent.key, intent.state, intent.note,
                             intent.createdUtc});
    return holds;
}

// Opens a connection of its own for callers without one and closes it after the query.
std::vector<SupersededHold> supersededHolds(const std::string& connectionString, const std::string& orderId) {
    Connection conn;
    conn.open(connectionString);
    auto holds = supersededHolds(conn, orderId);
    conn.close();
    return holds;
}

int retryReversals(PaymentSession& session, Connection& conn, const std::string& orderId) {
    int released = 0;
    for (const SupersededHold& hold : supersededHolds(conn, orderId)) {
        if (hold.state == kIntentOpen) continue;  // resolved with the order's open intents
        bool found = false;
        // The listed reversal's stored request is the template: restoreRequest rebuilds it,
        // newIntent gives it a new key, and the hold's amount is carried over.
        const PaymentIntent last = findIntent(conn, hold.reversalKey, found);
        if (!found) continue;
        std::optional<PaymentIntent> fresh;
        guardLog(kMethod, [&] {
            IcsClient ics;
            restoreRequest(last, ics);
            PaymentIntent intent = newIntent(ics, kIntentReversal, hold.orderId, hold.authRequestId);
            intent.amount = hold.amount;
            // The fresh intent is committed on its own before sendReversal, so no request goes out
            // without its stored intent. A failure here leaves fresh empty, and that hold is
            // skipped.
            Transaction transaction(conn);
            storeIntent(conn, intent);
            transaction.commit();
            fresh = intent;
        });
        if (fresh && sendReversal(session, *fresh, conn)) ++released;
    }
    return released;
}

}  // namespace qel
