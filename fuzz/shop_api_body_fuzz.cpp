// The bodies of the shop API's calls (authorize, reauthorize, refund, order-request) on arbitrary
// input: the first byte picks the call and the content type, the rest is the body. No body may
// crash the reader, however deep it nests; a refusal is 400, 413 or 415 with a text that makes a
// JSON answer; a checkout form that passes has every column the payment code reads, once.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "fuzz/fuzz_support.h"
#include "platform/db/recordset.h"
#include "platform/failure.h"
#include "shopapi/api_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    const std::string body(fuzz::textOf(data + 1, size - 1));
    const std::string contentType = (pick & 4) ? "text/plain" : (pick & 8) ? "application/json; charset=utf-8" : "";

    std::optional<BodyFault> refused = contentTypeFault(contentType, body);
    if (refused && refused->status != 415) __builtin_trap();
    if (!refused) {
        switch (pick & 3) {
            case 0: {
                CheckoutForm form;
                refused = readCheckoutForm(body, (pick & 16) ? "B-77" : "", form);
                if (refused) break;
                if (form.columns.size() != form.values.size()) __builtin_trap();
                std::set<std::string> columns;
                for (std::string column : form.columns) {
                    for (char& c : column) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    if (!columns.insert(column).second) __builtin_trap();
                }
                for (const auto* list : {&requiredFormColumns(), &optionalFormColumns()})
                    for (const std::string& column : *list)
                        if (!columns.count(column)) __builtin_trap();
                // The payment code reads the form as a one-row record set.
                bool built = false;
                runGuarded(
                    [&] {
                        Recordset header(form.columns);
                        header.addRow(form.values);
                        header.moveFirst();
                        for (const std::string& column : requiredFormColumns()) header.field(column).toText();
                        built = true;
                    },
                    [](const ErrorState&) {});
                if (!built) __builtin_trap();
                break;
            }
            case 1: {
                std::string requestId;
                refused = readReauthorizeBody(body, requestId);
                if (!refused && requestId.size() > 64) __builtin_trap();
                break;
            }
            case 2: {
                std::string amount;
                refused = readRefundBody(body, amount);
                if (!refused && amount.empty() && body.find("\"\"") == std::string::npos) __builtin_trap();
                break;
            }
            default: {
                int32_t timeout = -1;
                refused = readOrderRequestBody(body, timeout);
                if (!refused && (timeout < 0 || timeout > kMaxOrderRequestTimeoutSeconds)) __builtin_trap();
                break;
            }
        }
    }
    if (refused) {
        if (refused->status != 400 && refused->status != 413 && refused->status != 415) __builtin_trap();
        if (refused->error.empty()) __builtin_trap();
        nlohmann::json{{"error", refused->error}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
