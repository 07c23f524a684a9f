// Sending the request of an open payment intent (a capture, an authorise-and-capture, a refund).
//
// Rules: a failure leaves the intent open — its outcome is unknown, not refused — says so in the
// log under `method` (the order, the intent, why, and that the order is held until the outcome is
// learnt from the gateway) and is raised again.
#pragma once

#include <string>

#include "payment/payment_session.h"

namespace qel {

void sendIntentRequest(IcsClient& ics, const PaymentIntent& intent, const std::string& method);

}  // namespace qel
