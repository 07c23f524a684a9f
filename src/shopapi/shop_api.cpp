#include "shopapi/shop_api.h"

#include <sodium.h>

#include <mutex>

#include "lib/guard.h"
#include "lib/sales.h"
#include "platform/db/db_session.h"
#include "platform/failure.h"
#include "requisition/purvex.h"
#include "shopapi/idempotent_calls.h"
#include "shopapi/metrics_text.h"
#include "shopapi/openapi_document.h"
#include "shopapi/shop_operations.h"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

// The cause of a failure on one line, for an answer: the innermost description.
std::string causeOf(const ErrorState& failure) {
    std::string cause = requisitionFailureReason(failure.Description);
    for (char& c : cause)
        if (c == '\r' || c == '\n') c = ' ';
    return cause;
}

HttpAnswer operationAnswer(const OperationAnswer& answer) {
    Json body = answer.result;
    if (answer.end != OperationEnd::Done) body["error"] = answer.error;
    return jsonAnswer(httpStatusOf(answer), body);
}

// Runs an operation: its answer, or 500 (502 for a post) when the shop or the post failed.
HttpAnswer guarded(const std::function<HttpAnswer()>& work, int failureStatus = 500,
                   const Json& failureFields = Json::object()) {
    HttpAnswer answer;
    runGuarded([&] { answer = work(); },
               [&](const ErrorState& failure) {
                   Json body = failureFields;
                   body["error"] = causeOf(failure);
                   answer = jsonAnswer(failureStatus, body);
               });
    return answer;
}

// The body as a JSON object; an empty body is an empty object.
std::optional<Json> bodyObject(const HttpCall& call) {
    if (call.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
    Json parsed = Json::parse(call.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

HttpAnswer notAnObject() {
    return errorAnswer(400, "the body must be a JSON object");
}

// The money-moving calls and the order-request post run one at a time: the payment component
// and the log's naming of an order are made for one call at a time.
std::mutex& operationMutex() {
    static std::mutex mutex;
    return mutex;
}

HttpAnswer oneAtATime(const std::function<HttpAnswer()>& work) {
    std::lock_guard lock(operationMutex());
    return work();
}

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

HttpAnswer authorizeCall(HttpCall& call, const Caller&) {
    const std::string basket = call.parameter("id");
    HttpAnswer answer = answerOnce(call, call.caller, [&] {
        return oneAtATime([&] { return guarded([&] { return operationAnswer(initAuthorize(call.body, basket)); }); });
    });
    // The form holds a card number.
    sodium_memzero(call.body.data(), call.body.size());
    return answer;
}

HttpAnswer reauthorizeCall(HttpCall& call, const Caller&) {
    const std::optional<Json> body = bodyObject(call);
    if (!body) return notAnObject();
    const Json requestId = body->value("request_id", Json(""));
    if (!requestId.is_string()) return errorAnswer(400, "request_id must be text");
    return answerOnce(call, call.caller, [&] {
        return oneAtATime([&] {
            return guarded([&] {
                return operationAnswer(reauthorizeOrder(call.parameter("id"), requestId.get<std::string>()));
            });
        });
    });
}

HttpAnswer refundCall(HttpCall& call, const Caller&) {
    const std::optional<Json> body = bodyObject(call);
    if (!body) return notAnObject();
    if (!body->contains("amount")) return errorAnswer(400, "the body must give the amount to refund: {\"amount\": 12.5}");
    const Json& amount = (*body)["amount"];
    const std::string amountText = amount.is_string() ? amount.get<std::string>() : amount.dump();
    return answerOnce(call, call.caller, [&] {
        return oneAtATime(
            [&] { return guarded([&] { return operationAnswer(refund(call.parameter("request_id"), amountText)); }); });
    });
}

HttpAnswer orderRequestCall(HttpCall& call, const Caller&) {
    const std::optional<Json> body = bodyObject(call);
    if (!body) return notAnObject();
    const Json timeout = body->value("timeout", Json(30));
    if (!timeout.is_number_integer() || timeout.get<int64_t>() < 0 || timeout.get<int64_t>() > 600)
        return errorAnswer(400, "timeout must be whole seconds from 0 to 600");
    const std::string basket = call.parameter("id");
    return answerOnce(call, call.caller, [&] {
        return oneAtATime([&] {
            return guarded(
                [&] { return operationAnswer(sendOrderRequest(basket, static_cast<int32_t>(timeout.get<int64_t>()))); },
                502, Json{{"posted", false}, {"basket", basket}});
        });
    });
}

}  // namespace

HttpAnswer healthAnswer() {
    HttpAnswer answer{200, "ok\n", "text/plain; charset=utf-8", {}};
    runGuarded(
        [&] {
            // A session of its own, not a pooled one: the question is whether the database answers now.
            std::unique_ptr<DbSession> session = openSession(Sls_ConnectionString());
            session->query("SELECT MAX(VERSION) AS VERSION FROM SCHEMAVERSION", {});
        },
        [&](const ErrorState& failure) {
            answer.status = 503;
            answer.body = "the shop's database does not answer: " + causeOf(failure) + "\n";
        });
    return answer;
}

std::vector<ServerRoute> shopApiRoutes(const ShopApiOptions& options) {
    const ShopApiViews views = options.views;
    const ShopMetricSources metrics = options.metrics;
    std::vector<ServerRoute> routes;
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
                              if (limit.size() > 4 || limit.find_first_not_of("0123456789") != std::string::npos ||
                                  std::stoi(limit) < 1 || std::stoi(limit) > 1000)
                                  return errorAnswer(400, "limit must be a whole number from 1 to 1000");
                              request.limit = std::stoul(limit);
                          }
                          return guarded([&] {
                              Json orders = Json::array();
                              if (const std::string refusal = views.orders(request, orders); !refusal.empty())
                                  return errorAnswer(400, refusal);
                              // A full page may have more after it: its last order id asks for them.
                              Json next = orders.size() == request.limit && !orders.empty()
                                              ? orders.back().value("order_id", Json(nullptr))
                                              : Json(nullptr);
                              return jsonAnswer(200, Json{{"orders", orders}, {"next_after", next}});
                          });
                      }});
    return routes;
}

}  // namespace qel
