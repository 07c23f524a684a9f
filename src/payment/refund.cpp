#include "payment/refund.h"

#include <cmath>

#include "lib/guard.h"
#include "lib/host/catter.h"
#include "payment/ics_client.h"
#include "payment/intent_request.h"
#include "payment/payment_intent.h"
#include "payment/payment_logs.h"
#include "payment/payment_session.h"
#include "payment/payment_values.h"
#include "payment/request_fields.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

void requireRefundAmount(double amount) {
    if (!std::isfinite(amount) || amount <= 0)
        raiseFailure(errnum::InvalidCall, "The refund amount must be a positive number, not " + amountText(amount));
}

}  // namespace

bool recordRefundReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn) {
    runGuarded(
        [&] {
            Transaction transaction(conn);
            insertRefundLog(offersForLog(ics.GetRequestItems()), conn, ics);
            closeIntent(conn, intent.key, replyLooksAccepted(ics) ? kIntentAccepted : kIntentRefused,
                        ics.GetReplyField("request_id"));
            transaction.commit();
        },
        [&](const ErrorState& state) { throw Failure(state); });
    session.lastRequestId = ics.GetReplyField("request_id");
    return replyAccepted(ics);
}

bool refundCapture(PaymentSession& session, double amount, Recordset& rs, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.doRefund", [&] {
        requireRefundAmount(amount);
        ics.SetField("ics_applications", "ics_credit");
        ics.SetField("bill_request_id", rs.field("BILL_REQUEST_ID").toText());
        ics.SetField("merchant_ref_number", rs.field("merchant_ref_number").toText());
        ics.SetField("currency", rs.field("currency").toText());
        ics.SetOfferField(0, "amount", amountText(amount));
        const std::string orderId = rs.field("merchant_ref_number").toText();
        if (const auto open = openIntents(session.connectionString(), orderId); !open.empty())
            raiseFailure(errnum::InvalidCall,
                         "Order " + orderId + " has a payment whose outcome is unknown (" +
                             unknownOutcomeText(open.front().kind) + ", payment intent " + open.front().key +
                             "); run `qelorder payments reconcile` first",
                         "CCPayment.doRefund");
        const PaymentIntent intent = openIntent(session.connectionString(), ics, kIntentRefund, orderId, "");
        sendIntentRequest(ics, intent, "CCPayment.doRefund");
        result = recordRefundReply(session, intent, ics, conn);
    });
    return result;
}

bool refundByRequestId(PaymentSession& session, const std::string& requestId, double amount) {
    bool result = false;
    guardRaise(
        "CCPayment.manualRefund",
        [&] {
            requireRefundAmount(amount);
            Catter sql;
            sql.Append("SELECT a.BILL_REQUEST_ID, a.MERCHANT_REF_NUMBER, a.CURRENCY, b.BILL_ZIP ");
            sql.Append("FROM BILLINGLOG AS a, AUTHORIZATIONLOG AS b ");
            sql.Append("WHERE a.AUTH_REQUEST_ID = b.AUTH_REQUEST_ID AND a.BILL_REQUEST_ID = ?");
            result = requestOnLoggedRows(session, sql.Read(), requestId,
                                         {"CCPayment.ManualRefund", "CCPayment.ManualRefund",
                                          "There is no valid Currency for Request: " + requestId},
                                         [&](Recordset& rows, IcsClient& ics, Connection& conn) {
                                             return refundCapture(session, amount, rows, ics, conn);
                                         });
        },
        [&]() -> Info { return "RequestID : " + requestId + " Amount : " + amountText(amount); });
    return result;
}

}  // namespace qel
