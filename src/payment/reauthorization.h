// Re-authorisation: a fresh "ics_auth" request for an order's lines from its last logged
// authorisation, when the old one grows too old to capture against, when a capture leaves open
// lines, or when the shop's staff ask for it by request id. The backend's allocation pass renews
// an order's authorisation through reauthorizeNewest, one call.
//
// Rules:
// - The request is logged in AUTHORIZATIONLOG; a refusal sets the order to 7 (re-authorisation
//   refused) on a connection of its own, at once, and is logged.
// - Each call logs a failure and raises it again under the operation's text
//   ("CCPayment.doAuthorize", "CCPayment.manualAuthorize", "CCPayment.renewAuthorization",
//   "CCPayment.reauthorizeOrder"). The request id of the reply becomes the session's last one.
#pragma once

#include <string>

#include "payment/payment_session.h"

namespace qel {

// Re-authorises the order of authLog (one row per line, positioned on its first row) with a
// client that already has its merchant id and server host; true when the gateway accepted.
// Unless `replaces` is false (a renewal of what a partial capture left), the new authorisation
// replaces authLog's AUTH_REQUEST_ID, which is reversed once the new one is accepted
// (authorization_reversal.h).
bool reauthorizeLogged(PaymentSession& session, Recordset& authLog, IcsClient& ics, Connection& conn,
                       bool replaces = true);
// Re-authorises the order of the authorisation logged under AUTH_REQUEST_ID requestId.
bool reauthorizeByRequestId(PaymentSession& session, const std::string& requestId);
// After a capture: renews the authorisation of the order's lines still waiting (true when none
// waits), on the capture's client.
bool renewAfterCapture(PaymentSession& session, const std::string& orderId, IcsClient& ics, Connection& conn);
// Renews the order's newest successful authorisation; false when the order has none, its
// currency is missing or the gateway refuses.
bool reauthorizeNewest(PaymentSession& session, const std::string& orderId, Connection& conn);

}  // namespace qel
