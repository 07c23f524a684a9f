// Refunds: "ics_credit" of an amount against a logged capture, behind a payment intent
// committed before the request goes out; the reply logged in REFUNDLOG and the intent closed in
// one transaction.
//
// Rules:
// - The amount must be a positive number; the request carries it alone (no lines).
// - While the order has a payment whose outcome is unknown, nothing is refunded (it could pay
//   back what was never taken, or twice): the failure says to run `qelorder payments reconcile`.
// - Each call logs a failure and raises it again ("CCPayment.doRefund", "CCPayment.manualRefund").
//   The refund's request id becomes the session's last one.
#pragma once

#include <string>

#include "payment/payment_session.h"

namespace qel {

// Refunds amount of the capture in rs (BILL_REQUEST_ID, merchant_ref_number, currency) with a
// client that already has its merchant id and server host.
bool refundCapture(PaymentSession& session, double amount, Recordset& rs, IcsClient& ics, Connection& conn);
// Refunds amount of the capture logged under BILL_REQUEST_ID requestId.
bool refundByRequestId(PaymentSession& session, const std::string& requestId, double amount);
// Records a refund's reply and closes its intent, in one transaction; true when accepted.
bool recordRefundReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn);

}  // namespace qel
