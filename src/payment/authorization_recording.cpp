#include "payment/authorization_recording.h"

#include <optional>

#include "lib/order_status.h"
#include "payment/ics_client.h"
#include "payment/payment_intent.h"
#include "payment/payment_logs.h"
#include "payment/payment_status_writes.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"

namespace qel {

bool recordAuthorizationReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn) {
    {
        std::optional<Transaction> transaction;
        if (!conn.inTransaction()) transaction.emplace(conn);
        insertAuthLog(offersForLog(ics.GetRequestItems()), conn, ics);
        closeIntent(conn, intent.key, replyLooksAccepted(ics) ? kIntentAccepted : kIntentRefused,
                    ics.GetReplyField("request_id"));
        if (transaction) transaction->commit();
    }
    session.lastRequestId = ics.GetReplyField("request_id");
    const bool accepted = replyAccepted(ics);
    if (!accepted && intent.kind == kIntentReauthorise)
        writeOrderStatus(session, intent.orderId, toNumber(OrderStatus::ReauthorizationRefused), true);
    return accepted;
}

}  // namespace qel
