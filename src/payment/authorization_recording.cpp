#include "payment/authorization_recording.h"

#include <optional>

#include "lib/order_status.h"
#include "payment/authorization_reversal.h"
#include "payment/ics_client.h"
#include "payment/payment_intent.h"
#include "payment/payment_logs.h"
#include "payment/payment_status_writes.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"

namespace qel {

bool recordAuthorizationReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn) {
    // An accepted re-authorisation replaces the authorisation named in its intent: the reversal of
    // that one is stored with the new one, and sent once both are committed.
    std::optional<PaymentIntent> reversal;
    bool sendNow = false;
    {
        std::optional<Transaction> transaction;
        if (!conn.inTransaction()) transaction.emplace(conn);
        insertAuthLog(offersForLog(ics.GetRequestItems()), conn, ics);
        closeIntent(conn, intent.key, replyLooksAccepted(ics) ? kIntentAccepted : kIntentRefused,
                    ics.GetReplyField("request_id"));
        if (intent.kind == kIntentReauthorise && !intent.lines.empty() && replyLooksAccepted(ics))
            reversal = storeReversal(conn, ics, intent.orderId, intent.lines);
        if (transaction) {
            transaction->commit();
            sendNow = true;
        }
    }
    // Inside the caller's transaction (the payment run's), the reversal goes with the order's
    // open intents at the next resolution.
    if (reversal && sendNow) sendReversal(session, *reversal, conn);
    session.lastRequestId = ics.GetReplyField("request_id");
    const bool accepted = replyAccepted(ics);
    if (!accepted && intent.kind == kIntentReauthorise)
        writeOrderStatus(session, intent.orderId, toNumber(OrderStatus::ReauthorizationRefused), true);
    return accepted;
}

}  // namespace qel
