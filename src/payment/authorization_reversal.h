// Reversing an authorisation the shop no longer needs: the one a re-authorisation replaced.
//
// Rules:
// - A re-authorisation's intent holds, in LINES, the request id of the authorisation it replaces
//   (empty when it replaces none, e.g. the renewal of what a partial capture left).
// - When the re-authorisation is recorded as accepted (sent now, or learnt from the gateway after
//   a kill), a reversal intent (kind "reversal", LINES the replaced authorisation's request id) is
//   stored in the same transaction, so the replaced hold is never forgotten; it is sent once that
//   transaction is committed (sendReversal) or, at the latest, by the next run resolving the
//   order's open intents.
// - An accepted reversal released the hold. A refused one (a gateway that does not allow it, or
//   an authorisation it no longer knows) leaves a hold the shop can no longer capture:
//   supersededHolds lists it for `payments`, `doctor` and `/metrics`, and retryReversals sends it
//   again under a fresh key.
#pragma once

#include <string>
#include <vector>

#include "payment/payment_intent.h"
#include "payment/payment_session.h"

namespace qel {

inline constexpr const char* kIntentReversal = "reversal";

// Stores (on the caller's connection, in its transaction) the reversal of `authRequestId`,
// replaced by the re-authorisation whose request `reauth` holds; returns the intent to send once
// committed.
PaymentIntent storeReversal(Connection& conn, const IcsClient& reauth, const std::string& orderId,
                            const std::string& authRequestId);
// Records a reversal's reply: closes its intent accepted or refused and logs what became of the
// hold. True when the hold was released.
bool recordReversalReply(const PaymentIntent& intent, IcsClient& ics, Connection& conn);
// Sends a stored reversal and records its reply; a failure leaves its intent open (outcome
// unknown, resolved by the next run) and is logged, never raised.
bool sendReversal(PaymentSession& session, const PaymentIntent& intent, Connection& conn);

struct SupersededHold {
    std::string orderId, authRequestId, amount, reversalKey, state, note, createdUtc;
};
// The authorisations replaced by a re-authorisation whose reversal was not accepted (refused, or
// still of unknown outcome): holds on customers' cards the shop can no longer capture.
std::vector<SupersededHold> supersededHolds(Connection& conn, const std::string& orderId = "");
std::vector<SupersededHold> supersededHolds(const std::string& connectionString, const std::string& orderId = "");
// Sends the refused reversals again, each under a fresh key; returns how many were released.
int retryReversals(PaymentSession& session, Connection& conn, const std::string& orderId = "");

}  // namespace qel
