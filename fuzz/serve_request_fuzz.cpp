// serve's request handling on arbitrary requests: the first byte picks the method, the path, the
// content type and the Authorization header; the rest is the body. Every answer must be one of
// the statuses the endpoint gives, as JSON; no request may be answered 200 without a token.
// The door checks (UTF-8, amounts, URLs) run on the body as well.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "requisition/requisition_checks.h"
#include "requisition/requisition_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    if (size == 0) return 0;
    fuzz::log();
    static RequisitionHandler handler([] {
        RequisitionServerOptions options;
        options.token = "fuzz-token";
        options.maxBytes = 65536;
        return options;
    }());
    const uint8_t pick = data[0];
    const std::string body(fuzz::textOf(data + 1, size - 1));
    HttpCall call;
    call.method = (pick & 3) == 0 ? "GET" : (pick & 3) == 1 ? "PUT" : "POST";
    call.path = (pick & 4) ? "/requisitions" : "/requisitions?x=" + body.substr(0, 8);
    call.contentType = (pick & 8) ? "application/x-www-form-urlencoded" : "text/xml";
    call.authorization = (pick & 16) ? "Bearer fuzz-token" : (pick & 32) ? "Bearer " + body.substr(0, 10) : "";
    call.remoteAddress = "127.0.0.1";
    call.body = body;
    const bool authorised = (pick & 16) != 0;

    std::optional<HttpAnswer> answer = handler.admit(call);
    if (!answer) answer = handler.answer(call);
    static const int kStatuses[] = {200, 400, 401, 403, 404, 405, 429, 500};
    if (std::find(std::begin(kStatuses), std::end(kStatuses), answer->status) == std::end(kStatuses))
        __builtin_trap();
    if (answer->status == 200 && !authorised) __builtin_trap();
    if (nlohmann::json::parse(answer->body, nullptr, false).is_discarded()) __builtin_trap();

    isValidUtf8(body);
    double amount = 0;
    int32_t quantity = 0;
    checkAmount("UnitCost", body.substr(0, 64), 1e6, amount);
    checkQuantity(body.substr(0, 64), RequisitionLimits{}, quantity);
    // Only URLs whose normal form lies at or below the listed one, by whole segments, pass.
    if (checkAllowedUrl(body, {"http://127.0.0.1:18080/cobalt/"}).empty()) {
        NormalUrl normal;
        if (!normaliseUrl(body, normal).empty()) __builtin_trap();
        const std::string text = normal.normalText();
        const std::string base = "http://127.0.0.1:18080/cobalt";
        if (text.compare(0, base.size(), base) != 0 ||
            (text.size() > base.size() && text[base.size()] != '/' && text[base.size()] != '?'))
            __builtin_trap();
    }
    fuzz::log().clear();
    return 0;
}
