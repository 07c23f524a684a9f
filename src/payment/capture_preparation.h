// The start of an order's capture: everything before its intent is stored. Open intents come
// first (resolved when the order runs alone; a batched run sends the order to run alone), then
// the journal (an accepted capture waiting there holds the order), the ready lines, the
// currency, merchant and server host, and the authorisation's age, which chooses the request.
//
// Rules:
// - A missing currency ends the order's run (logged); a missing server host or merchant id
//   fails (logged and raised, "CCPayment.Run").
// - Past the hard expiration the authorisation is renewed first (a refusal sets the order to 7
//   and ends its run); past the soft one the capture authorises as well.
#pragma once

#include <string>

#include "payment/order_capture.h"

namespace qel {

// `batched`: an order that must run alone says so instead of going on.
CaptureStart prepareOrderCapture(PaymentSession& session, const std::string& orderId, Connection& conn,
                                 PreparedCapture& capture, bool batched);
// The request and intent of a capture ("ics_bill") or an authorise-and-capture of the lines in rs
// on the capture's client.
// `authRequestId` names the authorisation to capture when it is not rs's (one renewed just now).
void prepareBill(PaymentSession& session, Recordset& rs, PreparedCapture& capture,
                 const std::string& authRequestId = "");
void prepareAuthorizeAndBill(PaymentSession& session, Recordset& rs, PreparedCapture& capture);

}  // namespace qel
