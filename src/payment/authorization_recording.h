// Recording an authorisation's reply (a first authorisation or a re-authorisation, sent behind
// its payment intent): the AUTHORIZATIONLOG row and the intent's close in one transaction, so
// that an authorisation the gateway accepted is either in the log with its intent closed or still
// open for the next run to learn from the gateway. A refused re-authorisation sets its order to 7.
#pragma once

#include "payment/payment_session.h"

namespace qel {

// Joins the caller's transaction when conn is in one (the allocation pass records with its own
// rows), else commits on its own. True when the gateway accepted.
bool recordAuthorizationReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn);

}  // namespace qel
