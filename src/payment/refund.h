// Refunds: "ics_credit" of an amount against a logged capture, behind a payment intent
// committed before the request goes out; the reply logged in REFUNDLOG and the intent closed in
// one transaction.
//
// Rules:
// - The amount must be a positive number; the request carries it alone (no lines).
// - A refund runs under the order's payment lock (waiting its turn behind another refund or a
//   payment run of the order, in any process); the order's open intents are resolved first.
//   While one stays unknown nothing is refunded (it could pay back what was never taken, or
//   twice): the failure says to run `qelorder payments reconcile`.
// - The shop bounds refunds itself, whatever the gateway accepts: the accepted refunds of a
//   capture and the new one together never exceed the captured amount. A refund over it is
//   refused with the amounts (kRefundBeyondCapture) before anything is sent.
// - Each call logs a failure and raises it again ("CCPayment.doRefund", "CCPayment.manualRefund").
//   The refund's request id becomes the session's last one.
#pragma once

#include <string>

#include "payment/payment_session.h"

namespace qel {

// The failure number of a refund the shop refuses because it is above what is left of the capture.
inline constexpr int32_t kRefundBeyondCapture = 8891;

// Refunds amount of the capture in rs (BILL_REQUEST_ID, merchant_ref_number, currency) with a
// client that already has its merchant id and server host.
bool refundCapture(PaymentSession& session, double amount, Recordset& rs, IcsClient& ics, Connection& conn);
// Refunds amount of the capture logged under BILL_REQUEST_ID requestId.
bool refundByRequestId(PaymentSession& session, const std::string& requestId, double amount);
// Records a refund's reply and closes its intent, in one transaction; true when accepted.
bool recordRefundReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn);

}  // namespace qel
