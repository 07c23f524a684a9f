/*
 * Settles payment intents whose outcome is unknown, either by asking the gateway or from the
 * gateway's records entered by hand. resolveOrderIntents takes the order's payment lock and a
 * connection. resolveOpenIntents then rebuilds each open intent's request on a fresh client and
 * queries the gateway by the intent key. It either records the found reply, resends the request
 * under the same key, or leaves the intent open. The recorder for the intent's kind reads the
 * reply from the client as if it had just arrived. settleIntentByHand closes an open intent as not
 * charged, or builds an accepted reply and feeds it to the same recorders.
 */
#include "payment/intent_resolution.h"

#include <utility>
#include <vector>

#include "lib/guard.h"
#include "payment/authorization_recording.h"
#include "payment/authorization_reversal.h"
#include "payment/capture_recording.h"
#include "payment/ics_client.h"
#include "payment/intent_request.h"
#include "payment/payment_intent.h"
#include "payment/payment_journal.h"
#include "payment/payment_session.h"
#include "payment/refund.h"
#include "platform/db/connection.h"
#include "platform/db/database_lock.h"

namespace qel {

namespace {

using ReplyFields = std::vector<std::pair<std::string, std::string>>;

// The reply the gateway's records give for an intent charged under `chargedRequestId`.
ReplyFields replyRecordedByHand(const PaymentIntent& intent, const IcsClient& ics,
                                const std::string& chargedRequestId) {
    // Every made-up reply opens with an accepted overall code and SOK flag under the given request
    // id; each kind then adds its own code, flag and amount fields, the amount taken from the
    // intent.
    ReplyFields reply{{"request_id", chargedRequestId},
                      {"ics_rcode", "1"},
                      {"ics_rflag", "SOK"},
                      {"ics_rmsg", "Recorded by hand from the gateway's records"}};
    // A refund's credit fields also echo the bill_request_id of its restored request.
    if (intent.kind == kIntentRefund) {
        reply.insert(reply.end(), {{"credit_rcode", "1"},
                                   {"credit_rflag", "SOK"},
                                   {"credit_credit_amount", intent.amount},
                                   {"bill_request_id", ics.GetRequestField("bill_request_id")}});
        return reply;
    }
    if (isAuthorisationKind(intent.kind)) {
        reply.insert(reply.end(), {{"auth_rcode", "1"}, {"auth_rflag", "SOK"}, {"auth_auth_amount", intent.amount}});
        return reply;
    }
    // Any other kind is treated as a capture, reversals included: authorise-and-capture gets the
    // auth fields then the bill fields, the rest only bill fields.
    if (intent.kind == kIntentAuthoriseAndCapture)
        reply.insert(reply.end(), {{"auth_rcode", "1"}, {"auth_rflag", "SOK"}, {"auth_auth_amount", intent.amount}});
    reply.insert(reply.end(), {{"bill_rcode", "1"}, {"bill_rflag", "SOK"}, {"bill_bill_amount", intent.amount}});
    return reply;
}

}  // namespace

// Intents run oldest first; a failed resend raises out of the loop and leaves later intents
// untouched.
bool resolveOpenIntents(PaymentSession& session, const std::string& orderId, Connection& conn,
                        int& resolvedAccepted) {
    bool allResolved = true;
    for (const PaymentIntent& intent : openIntents(conn, orderId)) {
        // Checked before every intent, so a journal entry for the order that appears mid-loop also
        // stops the rest; returning false counts the order as unresolved.
        if (!journalEntryFilesFor(orderId).empty()) return false;
        IcsClient ics;
        restoreRequest(intent, ics);
        // The session's server host, when set, replaces the one from the stored request; the query
        // below reuses it.
        const Variant host = session.parameter("CyberSource Serverhost");
        if (!host.isNull()) ics.SetServerHost(host.toText());
        ReplyFields reply;
        std::string why;
        const QueryAnswer answer = queryTransaction(ics, intent.key, reply, why);
        // An unanswered query leaves the intent open and the result false, but later intents are
        // still tried.
        if (answer == QueryAnswer::Unanswered) {
            LogError("CCPayment.Run", "Order " + orderId + ": " + unknownOutcomeText(intent.kind) +
                                          ": the gateway could not tell what became of payment intent " +
                                          intent.key + " (" + why +
                                          "); nothing is sent for the order until `qelorder payments "
                                          "reconcile` resolves it");
            allResolved = false;
            continue;
        }
        // Installing the found reply on the client lets the recorders below read it exactly as a
        // live answer.
        if (answer == QueryAnswer::Found) {
            ics.setReplyFields(std::move(reply));
            LogWarning("CCPayment.Run", "Order " + orderId + ": the gateway's reply to payment intent " +
                                            intent.key + " (ID:" + ics.GetReplyField("request_id") +
                                            ") was learnt afterwards and is recorded now");
        } else {
            LogWarning("CCPayment.Run", "Order " + orderId + ": the gateway never received payment intent " +
                                            intent.key + "; it is sent again with the same key");
            // Same key as the first attempt, so a copy still in flight cannot be charged beside
            // this one.
            sendIntentRequest(ics, intent, "CCPayment.Run");
        }
        bool accepted = false;
        // Reversals are recorded, but their result is neither kept nor counted.
        if (intent.kind == kIntentReversal) {
            recordReversalReply(intent, ics, conn);
            continue;
        }
        if (intent.kind == kIntentRefund)
            accepted = recordRefundReply(session, intent, ics, conn);
        else if (isAuthorisationKind(intent.kind))
            accepted = recordAuthorizationReply(session, intent, ics, conn);
        else
            accepted = recordCaptureReply(
                session, intent, ics, conn,
                intent.kind == kIntentCapture ? "ccPayment.doBill" : "ccPayment.doAuthorizeAndBill", true);
        // Only accepted captures and authorise-and-captures add to resolvedAccepted.
        if (accepted && intent.kind != kIntentRefund && !isAuthorisationKind(intent.kind)) ++resolvedAccepted;
    }
    return allResolved;
}

bool resolveOrderIntents(PaymentSession& session, const std::string& orderId, int& resolvedAccepted) {
    bool resolved = false;
    guardLog(
        "CCPayment.resolveOrder",
        [&] {
            // tryTake does not wait; with no lease the order is left, and resolved stays false, as
            // it does when the journal check or a logged failure ends the lambda.
            const auto lease = DatabaseLock::tryTake(session.connectionString(), paymentLockName(orderId));
            if (!lease) {
                LogWarning("CCPayment.resolveOrder", "Order " + orderId + " is busy: another payment run holds it");
                return;
            }
            if (!journalEntryFilesFor(orderId).empty()) return;
            Connection conn;
            conn.open(session.connectionString());
            resolved = resolveOpenIntents(session, orderId, conn, resolvedAccepted);
            conn.close();
        },
        [&]() -> Info { return "Orderid : " + orderId; });
    return resolved;
}

bool settleIntentByHand(PaymentSession& session, const std::string& intentKey, const std::string& chargedRequestId) {
    bool result = false;
    guardRaise(
        "CCPayment.settleByHand",
        [&] {
            Connection conn;
            conn.open(session.connectionString());
            bool found = false;
            const PaymentIntent intent = findIntent(conn, intentKey, found);
            if (!found) raiseFailure(errnum::InvalidCall, "There is no payment intent " + intentKey);
            if (intent.state != kIntentOpen)
                raiseFailure(errnum::InvalidCall, "The payment intent " + intentKey + " is " + intent.state +
                                                      " already");
            // The state was read before the lock; on the not-charged path closeIntent's own
            // open-state condition still raises if another run closed the intent in between.
            const auto lease = DatabaseLock::tryTake(session.connectionString(), paymentLockName(intent.orderId));
            if (!lease)
                raiseFailure(errnum::InvalidCall, "Order " + intent.orderId + " is busy: another payment run holds it");
            if (chargedRequestId.empty()) {
                Transaction transaction(conn);
                closeIntent(conn, intentKey, kIntentNotCharged, "", "closed by hand: not charged");
                transaction.commit();
                LogWarning("CCPayment.settleByHand", "Order " + intent.orderId + ": payment intent " + intentKey +
                                                         " closed by hand as not charged; its lines can be "
                                                         "charged again");
                result = true;
                return;
            }
            IcsClient ics;
            restoreRequest(intent, ics);
            // The made-up reply goes through the same recorders as a gateway answer; the capture
            // recorder gets CCPayment.settleByHand as its source and false where resolution passes
            // true.
            ics.setReplyFields(replyRecordedByHand(intent, ics, chargedRequestId));
            result = intent.kind == kIntentReversal ? recordReversalReply(intent, ics, conn)
                     : intent.kind == kIntentRefund ? recordRefundReply(session, intent, ics, conn)
                     : isAuthorisationKind(intent.kind)
                         ? recordAuthorizationReply(session, intent, ics, conn)
                         : recordCaptureReply(session, intent, ics, conn, "CCPayment.settleByHand", false);
            LogWarning("CCPayment.settleByHand", "Order " + intent.orderId + ": payment intent " + intentKey +
                                                     " recorded by hand as charged, ID:" + chargedRequestId);
            conn.close();
        },
        [&]() -> Info { return "Intent : " + intentKey; });
    return result;
}

}  // namespace qel
