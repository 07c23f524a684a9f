/*
 * Refunds ("ics_credit") against a capture the gateway accepted. refundCapture checks the amount,
 * fills the request and takes the order's payment lock. It then resolves open intents, refuses
 * while any remain, and checks the amount against what the capture has left. Only then does it
 * open a refund intent, send the request and record the reply. refundByRequestId finds the capture
 * by its bill request id, joined to its authorisation, and hands the row to refundCapture through
 * requestOnLoggedRows. recordRefundReply writes the refund log and closes the intent in one
 * transaction.
 */
#include "payment/refund.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/guard.h"
#include "lib/host/catter.h"
#include "payment/ics_client.h"
#include "payment/intent_request.h"
#include "payment/intent_resolution.h"
#include "payment/payment_lock.h"
#include "payment/payment_intent.h"
#include "payment/payment_logs.h"
#include "payment/payment_session.h"
#include "payment/payment_values.h"
#include "payment/request_fields.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

void requireRefundAmount(double amount) {
    // NaN, infinities, zero and negative amounts are rejected before any locking or sending.
    if (!std::isfinite(amount) || amount <= 0)
        raiseFailure(errnum::InvalidCall, "The refund amount must be a positive number, not " + amountText(amount));
}

double amountIn(const Variant& value) {
    // Null counts as 0. strtod stops at the first character that is not part of a number and gives
    // 0 for text it cannot read.
    return value.isNull() ? 0 : std::strtod(textOrEmpty(value).c_str(), nullptr);
}

// What is left to refund of a capture: its accepted amount less its accepted refunds. Under the
// order's payment lock with no open intent left, no other refund of the capture is under way.
std::string twoDecimals(double amount) {
    char text[64];
    // Two fixed decimals for messages: 12.5 becomes "12.50".
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

void requireWithinCapture(Connection& conn, const std::string& captureId, double amount) {
    double captured = 0;
    bool accepted = false;
    // Every accepted billing row with this capture id adds to the captured sum. If none exists,
    // the refund is refused.
    for (Recordset rows = conn.query("SELECT BILL_BILL_AMOUNT FROM BILLINGLOG WHERE BILL_REQUEST_ID = ? AND ICS_RCODE = 1",
                                     {captureId});
         !rows.eof(); rows.moveNext()) {
        captured += amountIn(rows.field("BILL_BILL_AMOUNT"));
        accepted = true;
    }
    if (!accepted)
        raiseFailure(kRefundBeyondCapture, "The capture " + captureId + " was not accepted; there is nothing to refund",
                     "CCPayment.doRefund");
    double refunded = 0;
    for (Recordset rows = conn.query(
             "SELECT CREDIT_CREDIT_AMOUNT FROM REFUNDLOG WHERE BILL_REQUEST_ID = ? AND ICS_RCODE = 1", {captureId});
         !rows.eof(); rows.moveNext())
        refunded += amountIn(rows.field("CREDIT_CREDIT_AMOUNT"));
    // What is left is rounded to cents, and up to half a cent above it is allowed to absorb
    // floating-point noise. Example: captured 100 and refunded 40.10 leaves 59.90. A refund of
    // 59.904 passes, while 59.91 is refused.
    const double left = std::round((captured - refunded) * 100) / 100;
    if (amount > left + 0.005)
        raiseFailure(kRefundBeyondCapture,
                     "The refund of " + twoDecimals(amount) + " is above what is left of capture " + captureId +
                         ": " + twoDecimals(captured) + " captured, " + twoDecimals(refunded) + " refunded, " +
                         twoDecimals(std::max(0.0, left)) + " left",
                     "CCPayment.doRefund");
}

}  // namespace

bool recordRefundReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn) {
    runGuarded(
        [&] {
            // The log row and the intent's closing are committed together. Any failure is raised
            // again as a Failure carrying its state.
            Transaction transaction(conn);
            insertRefundLog(offersForLog(ics.GetRequestItems()), conn, ics);
            // The non-raising check means a reply code that is not a number still closes the
            // intent as refused.
            closeIntent(conn, intent.key, replyLooksAccepted(ics) ? kIntentAccepted : kIntentRefused,
                        ics.GetReplyField("request_id"));
            transaction.commit();
        },
        [&](const ErrorState& state) { throw Failure(state); });
    session.lastRequestId = ics.GetReplyField("request_id");
    // replyAccepted can still raise TypeMismatch here, after the log row and the intent state are
    // already committed.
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
        // The amount goes into offer 0 as locale-independent text.
        ics.SetOfferField(0, "amount", amountText(amount));
        const std::string orderId = rs.field("merchant_ref_number").toText();
        const auto lock = waitForPaymentLock(session.connectionString(), orderId);
        if (!lock)
            raiseFailure(errnum::InvalidCall, "Order " + orderId + " is busy: another payment run holds it",
                         "CCPayment.doRefund");
        int captured = 0;
        // The return value of resolveOpenIntents is not what decides. Instead, any intent still
        // open afterwards blocks the refund, and the message names the first one.
        resolveOpenIntents(session, orderId, conn, captured);
        if (const auto open = openIntents(conn, orderId); !open.empty())
            raiseFailure(errnum::InvalidCall,
                         "Order " + orderId + " has a payment whose outcome is unknown (" +
                             unknownOutcomeText(open.front().kind) + ", payment intent " + open.front().key +
                             "); run `qelorder payments reconcile` first",
                         "CCPayment.doRefund");
        // The check runs after resolution, so a refund settled there already counts in REFUNDLOG.
        requireWithinCapture(conn, rs.field("BILL_REQUEST_ID").toText(), amount);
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
            // The capture row is joined to its authorisation by AUTH_REQUEST_ID. That row is what
            // refundCapture reads BILL_REQUEST_ID, merchant_ref_number and currency from.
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
