/*
 * Sends an open payment intent's request on the given client; on failure it logs, under the
 * caller's method, that the outcome is unknown and the order held, then raises the failure again.
 */
#include "payment/intent_request.h"

#include "lib/guard.h"
#include "payment/ics_client.h"
#include "payment/payment_intent.h"

namespace qel {

void sendIntentRequest(IcsClient& ics, const PaymentIntent& intent, const std::string& method) {
    runGuarded([&] { ics.Send(); },
               [&](const ErrorState& state) {
                   LogError(method, "Order " + intent.orderId + ": " + unknownOutcomeText(intent.kind) + " (" +
                                        state.Description + "); payment intent " + intent.key +
                                        " stays open and the order is held until the next run or "
                                        "`qelorder payments reconcile` learns the outcome from the gateway");
                   // Raising again stops the caller before it records any reply for the intent.
                   throw Failure(state);
               });
}

}  // namespace qel
