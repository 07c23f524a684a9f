// The capture of one order's ready lines: "ics_bill" against the order's authorisation, or
// "ics_auth, ics_bill" in one request when the authorisation is past its soft expiration (renewed
// first past its hard one). Its stages: started (the order's checks, its lines, currency,
// merchant and the request built, and its intent made: capture_preparation.h), the intent
// stored, the request sent, the reply recorded (capture_recording.h). A run over many orders
// batches these stages (payment/capture_batch.h); one order alone runs them in a row here.
//
// Rules:
// - No request goes out before its intent is committed; a failure of the request leaves the
//   intent open (outcome unknown) and is raised.
// - Each stage logs a failure and raises it again under the request's text ("CCPayment.doBill" or
//   "CCPayment.doAuthorizeAndBill").
#pragma once

#include <memory>
#include <string>

#include "payment/payment_intent.h"
#include "payment/payment_session.h"

namespace qel {

// What recording a capture's reply writes and decides.
struct CaptureOutcome {
    bool withAuthRow = false;     // authorise-and-capture: an AUTHORIZATIONLOG row beside the BILLINGLOG one
    std::string offers;           // the offer lines as logged
    std::string authRequestId;    // the authorisation the capture draws on
    bool looksAccepted = false;   // the reply says accepted, whether or not it can be recorded
    bool accepted = false;        // as recorded
};

// One order's capture between its stages: the request built and its intent made (start), the
// intent stored, the request sent, the reply recorded.
struct PreparedCapture {
    std::string orderId;
    std::shared_ptr<IcsClient> ics;
    PaymentIntent intent;
    std::string method;        // the guard of the request: "CCPayment.doBill" or "CCPayment.doAuthorizeAndBill"
    std::string recordMethod;  // the source of a refusal: "ccPayment.doBill" or "ccPayment.doAuthorizeAndBill"
    CaptureOutcome outcome;
    bool result = false;       // the order's result when its run ended before a request
    bool nothingWaits = false; // a batched start found nothing to resolve and no line to charge
};

// How an order's payment run begins: ended before any capture (nothing to charge, held, a
// refused re-authorisation …), a capture prepared, or — in a batched run — the order must run
// alone (payments of unknown outcome to resolve, or an authorisation to renew first).
enum class CaptureStart { Ended, Prepared, Alone };

// Sends the prepared request.
void sendPreparedCapture(PreparedCapture& capture);
// Records the reply in a transaction of its own, then what follows (refusal, renewal).
bool recordPreparedCapture(PaymentSession& session, PreparedCapture& capture, Connection& conn);
// What follows a capture the caller recorded: a refusal logged, or the open lines renewed.
bool finishRecordedCapture(PaymentSession& session, PreparedCapture& capture, Connection& conn);
// Stores the intent (committed on a connection of its own), sends and records.
bool capturePrepared(PaymentSession& session, PreparedCapture& capture, Connection& conn);
// The capture of the order's lines in rs (positioned on its first row) in a row, on the caller's
// client: "ics_bill", or with `authorizeToo` "ics_auth, ics_bill".
bool captureLines(PaymentSession& session, Recordset& rs, IcsClient& ics, Connection& conn, bool authorizeToo);

}  // namespace qel
