// Recording a capture's reply: its log rows (BILLINGLOG, and AUTHORIZATIONLOG for an
// authorise-and-capture), the line statuses (2 captured, or 4 refused and the order 8) and the
// intent's close, then what follows: a refusal logged, or the authorisation of the order's open
// lines renewed.
//
// Rules:
// - The rows, statuses and close are one transaction: the outcome is recorded whole, or the
//   intent stays open and nothing of it is in the tables.
// - When that transaction fails for a reply that says accepted, the reply goes to the payment
//   journal, so that the capture is never sent again; the failure is raised.
#pragma once

#include <string>

#include "payment/order_capture.h"

namespace qel {

// What the reply to `intent` will record (nothing written yet).
CaptureOutcome captureOutcomeOf(const PaymentIntent& intent, IcsClient& ics);
// Writes the outcome inside the caller's transaction; nothing is logged.
void writeCaptureOutcome(const PaymentIntent& intent, IcsClient& ics, Connection& conn, CaptureOutcome& outcome);
// Records the reply in a transaction of its own, then (when `renew`) what follows; `method` is
// the source of a refusal's log entry. True when the capture was accepted (and any renewal too).
bool recordCaptureReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn,
                        const std::string& method, bool renew);
// What follows a recorded capture: its request id kept, a refusal logged under `method`, the
// open lines renewed when `renew`.
bool followRecordedCapture(PaymentSession& session, IcsClient& ics, Connection& conn, const std::string& method,
                           bool renew, const CaptureOutcome& outcome);

}  // namespace qel
