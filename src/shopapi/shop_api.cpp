/*
 * Connects the shop's HTTP calls to its operations and builds the route table. Each money-moving
 * POST handler checks the content type and reads its body with api_bodies.h. It then goes through
 * partnerCall, which takes a slot in the route's CallLimit for the basket, order or capture key
 * and runs the work once per Idempotency-Key through answerOnce. guarded turns a failure raised
 * inside into an error answer whose status comes from httpStatusOfFailure. The GET routes answer
 * health, metrics, the OpenAPI document and the order views given in ShopApiOptions.
 */
#include "shopapi/shop_api.h"

#include <sodium.h>

#include "lib/guard.h"
#include "lib/sales.h"
#include "platform/db/db_session.h"
#include "platform/failure.h"
#include "requisition/purvex.h"
#include "shopapi/api_bodies.h"
#include "shopapi/call_limits.h"
#include "shopapi/idempotent_calls.h"
#include "shopapi/json_body.h"
#include "shopapi/metrics_text.h"
#include "shopapi/openapi_document.h"
#include "shopapi/shop_operations.h"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

// The cause of a failure on one line, for an answer: the innermost description.
std::string causeOf(const ErrorState& failure) {
    std::string cause = requisitionFailureReason(failure.Description);
    // Line breaks become spaces, so the cause fits a one-line error text and the health answer's
    // single line.
    for (char& c : cause)
        if (c == '\r' || c == '\n') c = ' ';
    return cause;
}

HttpAnswer operationAnswer(const OperationAnswer& answer) {
    Json body = answer.result;
    // The operation's result fields stay in the answer; error is added only when the operation did
    // not end Done.
    if (answer.end != OperationEnd::Done) body["error"] = answer.error;
    return jsonAnswer(httpStatusOf(answer), body);
}

// Runs an operation: its answer, or the status of its failure (502 or 504 when the gateway or
// the buyer failed, 500 when the shop did) with the cause.
HttpAnswer guarded(const std::function<HttpAnswer()>& work, const Json& failureFields = Json::object()) {
    HttpAnswer answer;
    // runGuarded hands a failure to the second callable instead of letting it propagate. The
    // caller's failureFields are copied beside the error, as order-request adds posted false and
    // the basket.
    runGuarded([&] { answer = work(); },
               [&](const ErrorState& failure) {
                   Json body = failureFields;
                   body["error"] = causeOf(failure);
                   answer = jsonAnswer(httpStatusOfFailure(failure), body);
               });
    return answer;
}

HttpAnswer faultAnswer(const BodyFault& fault) {
    return errorAnswer(fault.status, fault.error);
}

// A call that waits on the gateway or a buyer: within its route's bound and alone on its key
// (call_limits.h), once per Idempotency-Key, guarded.
HttpAnswer partnerCall(CallLimit& limit, const std::string& key, HttpCall& call,
                       const std::function<HttpAnswer()>& work) {
    std::optional<HttpAnswer> refusal;
    // When no slot is given, refusal holds the answer (409 or 503 per call_limits.h). The slot
    // stays in scope until answerOnce returns, so the work runs inside the limit.
    const std::optional<CallLimit::Slot> slot = limit.enter(key, refusal);
    if (!slot) return *refusal;
    return answerOnce(call, call.caller, work);
}

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // The <= makes one pass past the last comma, so the final item is kept. Empty items are
    // dropped: "a,,b," gives a and b, and an empty text gives an empty list.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// One limit per route, created on first use; keys are compared only within the same limit.
CallLimit& authorizeLimit() {
    static CallLimit limit(kAuthorizeCallsInFlight);
    return limit;
}
CallLimit& orderRequestLimit() {
    static CallLimit limit(kOrderRequestCallsInFlight);
    return limit;
}
CallLimit& reauthorizeLimit() {
    static CallLimit limit(kReauthorizeCallsInFlight);
    return limit;
}
CallLimit& refundLimit() {
    static CallLimit limit(kRefundCallsInFlight);
    return limit;
}

HttpAnswer authorizeCall(HttpCall& call, const Caller&) {
    const std::string basket = call.parameter("id");
    HttpAnswer answer;
    // There is no early return here, so every path reaches the wipe below and the body is zeroed
    // whether the call was refused, failed or done.
    if (std::optional<BodyFault> refused = contentTypeFault(call.contentType, call.body)) {
        answer = faultAnswer(*refused);
    } else {
        CheckoutForm form;
        // The path's id goes in as the basket, which the OpenAPI schema documents as BASKETID's
        // default.
        if ((refused = readCheckoutForm(call.body, basket, form))) {
            answer = faultAnswer(*refused);
        } else {
            answer = partnerCall(authorizeLimit(), "basket " + basket, call,
                                 [&] { return guarded([&] { return operationAnswer(initAuthorize(form)); }); });
        }
    }
    // The form holds a card number.
    sodium_memzero(call.body.data(), call.body.size());
    return answer;
}

HttpAnswer reauthorizeCall(HttpCall& call, const Caller&) {
    if (std::optional<BodyFault> refused = contentTypeFault(call.contentType, call.body)) return faultAnswer(*refused);
    std::string requestId;
    if (std::optional<BodyFault> refused = readReauthorizeBody(call.body, requestId)) return faultAnswer(*refused);
    const std::string order = call.parameter("id");
    return partnerCall(reauthorizeLimit(), "order " + order, call, [&] {
        return guarded([&] { return operationAnswer(reauthorizeOrder(order, requestId)); });
    });
}

HttpAnswer refundCall(HttpCall& call, const Caller&) {
    if (std::optional<BodyFault> refused = contentTypeFault(call.contentType, call.body)) return faultAnswer(*refused);
    std::string amountText;
    if (std::optional<BodyFault> refused = readRefundBody(call.body, amountText)) return faultAnswer(*refused);
    const std::string capture = call.parameter("request_id");
    return partnerCall(refundLimit(), "capture " + capture, call, [&] {
        return guarded([&] { return operationAnswer(refund(capture, amountText)); });
    });
}

HttpAnswer orderRequestCall(HttpCall& call, const Caller&) {
    if (std::optional<BodyFault> refused = contentTypeFault(call.contentType, call.body)) return faultAnswer(*refused);
    int32_t timeout = 0;
    if (std::optional<BodyFault> refused = readOrderRequestBody(call.body, timeout)) return faultAnswer(*refused);
    const std::string basket = call.parameter("id");
    return partnerCall(orderRequestLimit(), "basket " + basket, call, [&] {
        // On failure the answer still names the basket and says nothing was posted.
        return guarded([&] { return operationAnswer(sendOrderRequest(basket, timeout)); },
                       Json{{"posted", false}, {"basket", basket}});
    });
}

}  // namespace

HttpAnswer healthAnswer() {
    // Starts as success; only a failure while opening the session or running the query turns it
    // into 503.
    HttpAnswer answer{200, "ok\n", "text/plain; charset=utf-8", {}};
    runGuarded(
        [&] {
            // A session of its own, not a pooled one: the question is whether the database answers now.
            std::unique_ptr<DbSession> session = openSession(Sls_ConnectionString());
            // Any answer to the query counts as healthy; its rows are not read.
            session->query("SELECT MAX(VERSION) AS VERSION FROM SCHEMAVERSION", {});
        },
        [&](const ErrorState& failure) {
            answer.status = 503;
            answer.body = "the shop's database does not answer: " + causeOf(failure) + "\n";
        });
    return answer;
}

std::vector<ServerRoute> shopApiRoutes(const ShopApiOptions& options) {
    // Views and metric sources are copied into the lambdas, so the routes do not depend on options
    // outliving this call.
    const ShopApiViews views = options.views;
    const ShopMetricSources metrics = options.metrics;
    std::vector<ServerRoute> routes;
    // No scope: /health and the OpenAPI document answer without a token.
    routes.push_back({"GET", "/health", std::nullopt, false, [](HttpCall&, const Caller&) { return healthAnswer(); }});
    routes.push_back({"GET", "/metrics", TokenScope::Operator, true, [metrics](HttpCall&, const Caller&) {
                          HttpAnswer answer = guarded([&] {
                              return HttpAnswer{200, shopMetricsText(metrics), MetricsText::kContentType, {}};
                          });
                          return answer;
                      }});
    routes.push_back({"GET", "/api/v1/openapi.json", std::nullopt, false,
                      [](HttpCall&, const Caller&) { return jsonAnswer(200, openApiDocument()); }});
    routes.push_back({"POST", "/api/v1/orders/{id}/authorize", TokenScope::Checkout, false, authorizeCall});
    routes.push_back({"POST", "/api/v1/baskets/{id}/order-request", TokenScope::Checkout, false, orderRequestCall});
    routes.push_back({"POST", "/api/v1/orders/{id}/reauthorize", TokenScope::Operator, false, reauthorizeCall});
    routes.push_back({"POST", "/api/v1/payments/{request_id}/refund", TokenScope::Operator, false, refundCall});
    routes.push_back({"GET", "/api/v1/orders/{id}", TokenScope::Operator, false,
                      [views](HttpCall& call, const Caller&) {
                          return guarded([&] {
                              const std::string id = call.parameter("id");
                              std::optional<Json> order = views.order(id);
                              return order ? jsonAnswer(200, *order) : errorAnswer(404, "no order " + id);
                          });
                      }});
    routes.push_back({"GET", "/api/v1/orders", TokenScope::Operator, false, [views](HttpCall& call, const Caller&) {
                          OrderPageRequest request;
                          request.statuses = commaList(call.argument("status"));
                          request.since = call.argument("since");
                          request.after = call.argument("after");
                          if (const std::string limit = call.argument("limit"); !limit.empty()) {
                              // The length check comes first, so stoi only sees at most four
                              // digits: "0" and "01000" are refused, "1000" is accepted.
                              if (limit.size() > 4 || limit.find_first_not_of("0123456789") != std::string::npos ||
                                  std::stoi(limit) < 1 || std::stoi(limit) > 1000)
                                  return errorAnswer(400, "limit must be a whole number from 1 to 1000");
                              request.limit = std::stoul(limit);
                          }
                          return guarded([&] {
                              Json orders = Json::array();
                              // A non-empty text from the view is its refusal and is answered as
                              // 400.
                              if (const std::string refusal = views.orders(request, orders); !refusal.empty())
                                  return errorAnswer(400, refusal);
                              // A full page may have more after it: its last order id asks for them.
                              Json next = orders.size() == request.limit && !orders.empty()
                                              ? orders.back().value("order_id", Json(nullptr))
                                              : Json(nullptr);
                              // With limit 100, a page of 100 orders sets next_after to the last
                              // order_id, and a page of 37 gives null. A full final page still
                              // gives a next_after, and the page it asks for is empty.
                              return jsonAnswer(200, Json{{"orders", orders}, {"next_after", next}});
                          });
                      }});
    return routes;
}

}  // namespace qel
