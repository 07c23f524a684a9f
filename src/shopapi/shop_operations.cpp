/*
 * Implements the shop's payment and order-request operations, each returning an OperationAnswer
 * that callers turn into an exit code with exitCodeOf or an HTTP status with httpStatusOf. A
 * raised failure is mapped through httpStatusOfFailure instead. Operations check their input and
 * the payment log first and answer BadInput or NotFound before the gateway is asked. After that
 * they obtain a new CCPaymentOperations component and put its last request id in the result.
 * Gateway refusals become Refused answers with a readable text; other failures propagate as
 * exceptions.
 */
#include "shopapi/shop_operations.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "lib/guard.h"
#include "lib/host/membership.h"
#include "lib/host/order.h"
#include "lib/order_process_classes.h"
#include "lib/sales.h"
#include "payment/cc_payment.h"
#include "payment/ics_client.h"
#include "payment/payment_values.h"
#include "payment/refund.h"
#include "platform/failure.h"
#include "requisition/purvex.h"
#include "requisition/purvex_errors.h"
#include "requisition/requisition_intake.h"

namespace qel {
namespace {

// Each call fetches a new component, so every operation reads its own last request.
std::shared_ptr<CCPaymentOperations> newPayment() {
    return Sls_GetComponent<CCPaymentOperations>(kCCPaymentProgId);
}

// An empty id becomes JSON null rather than "".
nlohmann::ordered_json requestIdJson(CCPaymentOperations& payment) {
    const std::string id = payment.getLastRequest();
    return id.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(id);
}

// The result stays an empty JSON object; callers add their fields afterwards.
OperationAnswer ended(OperationEnd end, std::string error) {
    OperationAnswer answer;
    answer.end = end;
    answer.error = std::move(error);
    return answer;
}

// Whether the payment log holds a row with this request id in that column.
bool requestLogged(const char* table, const char* column, const std::string& requestId) {
    // The request id is bound as a parameter, while table and column are spliced into the SQL
    // text, so they must be fixed identifiers; the callers here pass literals.
    return !Sls_GetDisconnectedRecordset(std::string("SELECT 1 FROM ") + table + " WHERE " + column + " = ?",
                                         Sls_ConnectionString(), {requestId})
                .isEmpty();
}

// The amount as a person writes it for the gateway: digits with "." decimals, positive.
bool parseAmount(const std::string& text, double& amount) {
    const std::string t = trim(text);
    // chars_format::fixed takes no exponent, and the end check rejects trailing text. "12.5" gives
    // 12.5; "12,5" and "1e3" stop early and fail; "-3" and "0" fail the positive test; "inf" and
    // "nan" fail isfinite.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), amount, std::chars_format::fixed);
    return ec == std::errc() && end == t.data() + t.size() && std::isfinite(amount) && amount > 0;
}


}  // namespace

// Refused and NotFound both reach the default and give 1.
int exitCodeOf(const OperationAnswer& answer) {
    switch (answer.end) {
        case OperationEnd::Done: return 0;
        case OperationEnd::BadInput: return 2;
        default: return 1;
    }
}

int httpStatusOfFailure(const ErrorState& failure) {
    switch (failure.Number) {
        case kGatewayTimedOut: return 504;
        case kGatewayFailed: return 502;
        case purvexInetHttpFormPostFailure:
            // A form post failure is told apart by its reason text: only "Server timeout" counts
            // as a timeout.
            return requisitionFailureReason(failure.Description) == "Server timeout" ? 504 : 502;
        case purvexUrlNotAllowed: return 502;
        default: return 500;
    }
}

int httpStatusOf(const OperationAnswer& answer) {
    switch (answer.end) {
        case OperationEnd::Done: return 200;
        case OperationEnd::Refused: return 422;
        case OperationEnd::NotFound: return 404;
        case OperationEnd::BadInput: return 400;
    }
    // Reached only for a value outside the enum, which the switch has no default for.
    return 500;
}

OperationAnswer reauthorize(const std::string& requestId) {
    // The log is checked first, so an unknown id answers NotFound without any gateway call.
    if (!requestLogged("AUTHORIZATIONLOG", "AUTH_REQUEST_ID", requestId))
        return ended(OperationEnd::NotFound, "no authorisation with request id " + requestId +
                                                 " in the payment log (qelorder payments ORDERID lists an order's)");
    // A checkout's authorisation before its order exists has no lines to authorise again.
    if (Sls_GetDisconnectedRecordset("SELECT 1 FROM AUTHORIZATIONLOG, ORDERLINE WHERE "
                                     "AUTHORIZATIONLOG.MERCHANT_REF_NUMBER = ORDERLINE.ORDERID AND "
                                     "AUTHORIZATIONLOG.AUTH_REQUEST_ID = ?",
                                     Sls_ConnectionString(), {requestId})
            .isEmpty())
        return ended(OperationEnd::Refused, "the authorisation with request id " + requestId +
                                                " names no order with lines to authorise again");
    auto payment = newPayment();
    const bool ok = payment->manualAuthorize(requestId);
    // Even on refusal the result carries authorised false and whatever request id the gateway
    // recorded.
    OperationAnswer answer = ok ? OperationAnswer{} : ended(OperationEnd::Refused, "the gateway refused the authorisation");
    answer.result = {{"authorised", ok}, {"request_id", requestIdJson(*payment)}};
    return answer;
}

OperationAnswer reauthorizeOrder(const std::string& orderId, const std::string& requestId) {
    Recordset rows = Sls_GetDisconnectedRecordset(
        "SELECT AUTH_REQUEST_ID FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME DESC",
        Sls_ConnectionString(), {orderId});
    for (; !rows.eof(); rows.moveNext()) {
        const std::string logged = rows.field("AUTH_REQUEST_ID").toText();
        // Rows come newest first. With no request id the newest non-empty logged id is used;
        // otherwise only a row matching it. A request id that belongs to another order therefore
        // answers NotFound.
        if (!logged.empty() && (requestId.empty() || logged == requestId)) return reauthorize(logged);
    }
    return ended(OperationEnd::NotFound,
                 requestId.empty() ? "no authorisation of order " + orderId + " in the payment log"
                                   : "no authorisation with request id " + requestId + " of order " + orderId +
                                         " in the payment log");
}

OperationAnswer refund(const std::string& requestId, const std::string& amountText) {
    double amount = 0;
    // The amount is checked before the log lookup, so bad text answers BadInput even for an
    // unknown request id.
    if (!parseAmount(amountText, amount))
        return ended(OperationEnd::BadInput,
                     "the amount must be a positive number with \".\" decimals, not \"" + amountText + "\"");
    if (!requestLogged("BILLINGLOG", "BILL_REQUEST_ID", requestId))
        return ended(OperationEnd::NotFound, "no capture with request id " + requestId +
                                                 " in the payment log (qelorder payments ORDERID lists an order's)");
    auto payment = newPayment();
    bool ok = false;
    std::string refusal;
    // A refund above what is left of the capture is refused by the shop, before anything is sent.
    runGuarded([&] { ok = payment->manualRefund(requestId, amount); },
               [&](const ErrorState& failure) {
                   // Only the beyond-capture failure becomes a refusal carrying its reason; any
                   // other failure is rethrown, so database and gateway errors still raise.
                   if (failure.Number != kRefundBeyondCapture) throw Failure(failure);
                   refusal = requisitionFailureReason(failure.Description);
               });
    OperationAnswer answer = ok ? OperationAnswer{}
                                : ended(OperationEnd::Refused, refusal.empty() ? "the gateway refused the refund" : refusal);
    // The amount is round-tripped through amountText, so the JSON number is its formatted value
    // rather than the raw parse.
    answer.result = {{"refunded", ok}, {"amount", std::stod(qel::amountText(amount))}, {"request_id", requestIdJson(*payment)}};
    return answer;
}

OperationAnswer initAuthorize(std::string_view formText, const std::string& basketId) {
    CheckoutForm form;
    if (const std::optional<BodyFault> refused = readCheckoutForm(formText, basketId, form))
        return ended(OperationEnd::BadInput, refused->error);
    return initAuthorize(form);
}

OperationAnswer initAuthorize(const CheckoutForm& checkout) {
    OrderForm form;
    // The header becomes a one-row recordset from the form's columns and values; moveFirst places
    // it on that row before the component reads it.
    form.header = Recordset(checkout.columns);
    form.header.addRow(checkout.values);
    form.header.moveFirst();
    // "origin" is set only when the form gave one.
    if (checkout.origin) form.values.set("origin", *checkout.origin);
    auto payment = newPayment();
    const bool ok = payment->doInitAuthorize(form);
    OperationAnswer answer = ok ? OperationAnswer{} : ended(OperationEnd::Refused, "not authorised");
    // Every listed field is present in the result, empty when the gateway did not set it, so the
    // answer has the same shape either way.
    for (const char* name : {"auth_rcode", "auth_rmsg", "auth_rflag", "auth_auth_code", "auth_auth_time", "ics_rcode",
                             "ics_rflag", "ics_rmsg", "auth_auth_amount", "request_id", "auth_auth_avs"})
        answer.result[name] = form.values.exists(name) ? textOrEmpty(form.values.item(name)) : "";
    answer.result["authorised"] = ok;
    return answer;
}

OperationAnswer sendOrderRequest(const std::string& basketId, int32_t timeoutSeconds) {
    auto form = Sls_GetComponent<IOrder>(kOrderProgId)->LoadOrderForm(basketId);
    // An empty header means there is no such basket.
    if (form->header.isEmpty()) return ended(OperationEnd::NotFound, "there is no basket " + basketId);
    // A stored order names its line prices PRICE; the basket's own name is PRODUCTPRICE.
    if (form->lines.hasField("PRICE") && form->lines.hasField("PRODUCTPRICE")) {
        for (Recordset lines = form->lines.clone(); !lines.eof(); lines.moveNext()) {
            // Only NULL basket prices are filled; a line that has PRODUCTPRICE keeps it.
            if (lines.field("PRODUCTPRICE").isNull()) lines.setField("PRODUCTPRICE", lines.field("PRICE"));
        }
    }
    // The shop user: the common name from the member directory, split into given and last name.
    std::shared_ptr<IMembership> membership;
    const std::string userId = textOrEmpty(form->header.field("USERID"));
    const std::string commonName = userId.empty() ? "" : GetUserCommonName(userId, membership);
    // The name is split at its first space: "Ann Marie Smith" gives "Ann" and "Marie Smith". A
    // name with no space gets an empty last name, and an order without USERID gets empty names.
    const size_t blank = commonName.find(' ');
    OrderRequestUser user{commonName.substr(0, blank), blank == std::string::npos ? "" : commonName.substr(blank + 1),
                          commonName};
    // A failing post raises, so the answer is built only after success and "posted" is always
    // true.
    Purvex().SendOrderRequest(*form, user, timeoutSeconds);
    OperationAnswer answer;
    answer.result = {{"posted", true},
                     {"basket", basketId},
                     {"partner", form->header.field("BUSINESSPARTNERID").toText()}};
    return answer;
}

}  // namespace qel
