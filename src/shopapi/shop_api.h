// The shop's HTTP API on `qelorder serve`, beside POST /requisitions:
//
//   GET  /health                                no token: 200 when the database answers, else 503
//   GET  /metrics                               operator scope, or any loopback caller: Prometheus text
//   GET  /api/v1/openapi.json                   no token: the OpenAPI 3 document of every endpoint
//   POST /api/v1/orders/{id}/authorize          checkout: the first authorisation of a checkout form
//   POST /api/v1/baskets/{id}/order-request     checkout: the basket to its buying organisation
//   POST /api/v1/orders/{id}/reauthorize        operator: {"request_id"} optional
//   POST /api/v1/payments/{request_id}/refund   operator: {"amount"}
//   GET  /api/v1/orders/{id}                    operator: what `qelorder show --json` gives
//   GET  /api/v1/orders                         operator: what `status --json` gives, paged:
//                                               ?status=a,b&since=T&after=ORDERID&limit=N
//
// Rules:
// - Each call runs the same function as its qelorder command (shop_operations.h, the CLI's order
//   views) and answers JSON with the command's error texts: 200 done, 400 bad body (naming the
//   field), 404 no such order, request or basket, 413 a body above 64 KiB, 415 a body that is not
//   application/json, 422 refused by the gateway, 502 a gateway or buyer that failed or could not
//   be reached, 504 one that did not answer in time, 500 the shop's own failure (the cause is in
//   the log).
// - Bodies are read by api_bodies.h before anything runs: bounded in size and nesting depth.
// - The calls that move money or post (authorize, reauthorize, refund, order-request) take an
//   Idempotency-Key header (idempotent_calls.h). They run side by side, one at a time per basket,
//   order or capture, and a bounded number per route (call_limits.h: 409 and 503 beyond).
// - No answer, access line or log entry holds a card number; the checkout form's body is wiped
//   once used.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "requisition/requisition_server.h"
#include "shopapi/shop_metrics.h"

namespace qel {

struct OrderPageRequest {
    std::vector<std::string> statuses;
    std::string since;
    std::string after;
    size_t limit = 100;
};

// The order views the API shares with `qelorder show` and `status`.
struct ShopApiViews {
    // One order in detail; nothing when there is no such order.
    std::function<std::optional<nlohmann::ordered_json>(const std::string& orderId)> order;
    // A page of the order list; the reason when the request cannot be run ("" when it can).
    std::function<std::string(const OrderPageRequest& request, nlohmann::ordered_json& orders)> orders;
};

struct ShopApiOptions {
    ShopApiViews views;
    ShopMetricSources metrics;
};

std::vector<ServerRoute> shopApiRoutes(const ShopApiOptions& options);

// GET /health: whether a new session with the shop database answers.
HttpAnswer healthAnswer();

}  // namespace qel
