// Payments of unknown outcome: the order's open intents resolved by asking the gateway what
// became of each, and an intent settled by hand from the gateway's own records when it cannot be
// asked.
//
// Rules:
// - An intent the gateway has a reply for is recorded now, as its reply would have been; one it
//   never received is sent again under the same key (a first copy still on its way cannot then
//   be charged beside it); one it cannot tell about stays open and holds the order (logged).
// - Nothing is resolved while an accepted capture of the order waits in the payment journal.
// - Resolving under the order's payment lock: a busy order is left (logged) and counts as not
//   resolved.
#pragma once

#include <string>

#include "payment/payment_session.h"

namespace qel {

// Resolves the order's open intents on conn (the caller holds the order's payment lock); false
// when one stays unknown. `resolvedAccepted` counts the captures recorded.
bool resolveOpenIntents(PaymentSession& session, const std::string& orderId, Connection& conn,
                        int& resolvedAccepted);
// The same under the order's payment lock, taken here; failures are logged ("CCPayment.resolveOrder").
bool resolveOrderIntents(PaymentSession& session, const std::string& orderId, int& resolvedAccepted);
// With `chargedRequestId` the capture or refund is recorded as accepted under that id; without it
// the intent is closed as not charged (its lines can be charged again). Raises when the intent is
// not open or its order busy ("CCPayment.settleByHand").
bool settleIntentByHand(PaymentSession& session, const std::string& intentKey, const std::string& chargedRequestId);

}  // namespace qel
