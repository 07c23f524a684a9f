// The shop's operations that move money or post to a buying organisation, one function each,
// called alike by the qelorder commands (authorize, refund, init-authorize, order-request) and by
// the HTTP API of `qelorder serve`: one code path, one set of error texts.
//
// Rules:
// - Each answers how it ended (done, refused by the gateway or the buyer, not found, bad input),
//   the text a person reads when it did not end done, and its result as JSON fields. A failure of
//   the shop itself (its database) is raised, as everywhere in the components.
// - No answer and no log entry holds a card number: the checkout form's card fields go to the
//   gateway and the payment log (sealed) only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shopapi/api_bodies.h"

namespace qel {

enum class OperationEnd { Done, Refused, NotFound, BadInput };

struct OperationAnswer {
    OperationEnd end = OperationEnd::Done;
    std::string error;  // what a person reads when the operation did not end Done
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
};

// The command's exit code: 0 done, 1 refused or not found, 2 bad input.
int exitCodeOf(const OperationAnswer& answer);
// The HTTP status: 200 done, 422 refused, 404 not found, 400 bad input.
// A failure raised by an operation: 502 when the gateway or the buyer could not be asked or
// failed, 504 when it did not answer in time, 500 for the shop's own failure.
struct ErrorState;
int httpStatusOfFailure(const ErrorState& failure);
int httpStatusOf(const OperationAnswer& answer);

// Re-authorises the order of a logged authorisation.
// result: {"authorised": bool, "request_id": the new request's id or null}
OperationAnswer reauthorize(const std::string& requestId);
// The same for an order: its newest logged authorisation, or the named one when it is the order's.
OperationAnswer reauthorizeOrder(const std::string& orderId, const std::string& requestId);

// Refunds part or all of a logged capture. The amount is text as a person writes it ("12.5").
// result: {"refunded": bool, "amount": number, "request_id": …}
OperationAnswer refund(const std::string& requestId, const std::string& amountText);

// The first authorisation from a checkout form: a JSON object {"header": {column: value, …},
// "origin": 0|1} (api_bodies.h names its columns). A basket id, when given, is the form's BASKETID
// (a form naming another is refused). result: the gateway's answer fields (auth_rcode, …,
// request_id) and "authorised".
OperationAnswer initAuthorize(std::string_view formText, const std::string& basketId = "");
// The same for a form already read (readCheckoutForm).
OperationAnswer initAuthorize(const CheckoutForm& form);

// Posts a basket as an order request to its buying organisation (a post that fails raises, with
// the reason). result: {"posted": true, "basket": id, "partner": business partner id}
OperationAnswer sendOrderRequest(const std::string& basketId, int32_t timeoutSeconds);

}  // namespace qel
