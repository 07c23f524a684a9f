// Idempotency-Key for the HTTP API's calls that move money: a key sent again by the same caller
// gets the first answer and the call is not run again.
//
// Rules:
// - The key is claimed in the shop database (IDEMPOTENTCALL) and committed before the call runs,
//   with its owner (this process) and its deadline (the longest the call can run); the payment
//   intent the call commits before its request goes out is tied to the key in the intent's own
//   transaction; the answer is stored when it is made. Two requests with one key at once: the
//   second is answered 409 while the first can still be running.
// - A key never sticks: once its owner has died (a process of this machine) or its deadline has
//   passed, the next request with the key settles it. Through the call's intent it answers the
//   real outcome (replayed), resolving the intent with the gateway first when it is still open;
//   a call that sent nothing (or whose intent was closed as not charged) runs now. While the
//   gateway cannot tell, the answer is 503 with Retry-After, never a second request.
// - A key sent again with another method, path or body is refused (422); the request is compared
//   by a keyed BLAKE2b fingerprint only (the key in <config>/idempotency.key, 0600), so neither
//   a card number nor anything to test guesses of one against is stored.
// - An answer of the shop's own failure (5xx) is not kept: the key may be sent again (when the
//   call had sent a request, the next one settles it through the intent).
// - Keys are 1 to 200 printable ASCII characters; others are refused (400).
#pragma once

#include <functional>
#include <string>

#include "requisition/http_service.h"

namespace qel {

// Runs `call` once per (caller, key): a stored answer is given back with the header
// "Idempotent-Replayed: true". Without a key the call simply runs.
HttpAnswer answerOnce(const HttpCall& request, const std::string& caller, const std::function<HttpAnswer()>& call);

}  // namespace qel
