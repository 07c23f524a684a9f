// The bodies of the shop API's calls, read and checked before anything runs: each reader gives
// the call's values, or the fault to answer (400 with the reason, 413 too large). Nothing here
// touches the database, the gateway or a buyer, so the readers can be fuzzed on their own.
//
// Rules:
// - Every body is read by readJsonObject (json_body.h): bounded in size and nesting.
// - A field the call does not take, a field of the wrong type and a value out of range are
//   refused with the field's name; a checkout form missing required columns names them all.
// - The checkout form's optional columns are filled in (text empty, amounts 0) so that the
//   payment code finds every column it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"
#include "shopapi/json_body.h"

namespace qel {

inline constexpr int32_t kMaxOrderRequestTimeoutSeconds = 30;
inline constexpr size_t kMaxFormValueLength = 256;

// The columns a checkout form's header must have (BASKETID may come from the path instead), and
// those it may leave out.
const std::vector<std::string>& requiredFormColumns();
const std::vector<std::string>& optionalFormColumns();

// A checkout form: {"header": {COLUMN: text or number, …}, "origin": 0|1}.
struct CheckoutForm {
    std::vector<std::string> columns;
    std::vector<Variant> values;
    std::optional<Variant> origin;
};

// basketId, when given, is the form's BASKETID (a form naming another is refused).
std::optional<BodyFault> readCheckoutForm(std::string_view body, const std::string& basketId, CheckoutForm& form);
// {"request_id": text}, optional.
std::optional<BodyFault> readReauthorizeBody(std::string_view body, std::string& requestId);
// {"amount": number or text}: the amount as text, as a person writes it.
std::optional<BodyFault> readRefundBody(std::string_view body, std::string& amountText);
// {"timeout": whole seconds 0 to 30}, optional (30).
std::optional<BodyFault> readOrderRequestBody(std::string_view body, int32_t& timeoutSeconds);

}  // namespace qel
