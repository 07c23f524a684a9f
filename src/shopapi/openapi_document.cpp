/*
 * Builds the OpenAPI 3.0.3 document of the server's routes, once, from a fixed table of Endpoint
 * records. build walks the table in order, turning each record into an operation. The operation
 * gets path, query and Idempotency-Key parameters, a request body schema, and one response per
 * listed status with a text from reason. ordered_json keeps insertion order, so paths and fields
 * appear as the table and code write them. The checkout form's schema is generated from the column
 * lists in api_bodies.h.
 */
#include "shopapi/openapi_document.h"

#include <string>
#include <vector>

#include "shopapi/api_bodies.h"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

// One route's description: statuses become its documented responses, and query names become
// optional query parameters.
struct Endpoint {
    const char* method;  // lower case, as OpenAPI names operations
    const char* path;
    const char* id;
    const char* summary;
    const char* scope;  // "" for none
    std::vector<int> statuses;
    // The exact text "checkout form" selects checkoutFormSchema; any other text must be valid
    // JSON, because build parses it.
    const char* body;  // the request body's schema as JSON text; nullptr for none
    std::vector<const char*> query;
    // When true, the operation gets the optional Idempotency-Key header parameter.
    bool idempotent = false;
};

Json errorSchema() {
    return {{"type", "object"}, {"properties", {{"error", {{"type", "string"}}}}}};
}

std::string reason(int status) {
    switch (status) {
        case 200: return "done";
        case 400: return "the request or its body is not valid";
        case 401: return "no valid bearer token";
        case 403: return "the token's scope or business partner does not allow it";
        case 404: return "no such order, request id or basket";
        case 405: return "method not allowed";
        case 409: return "a call with the same Idempotency-Key, or on the same basket, order or capture, is still running (Retry-After)";
        case 413: return "the body is larger than the server accepts (64 KiB for a JSON body)";
        case 415: return "the body is not sent as application/json";
        case 422: return "refused (by the gateway), or an Idempotency-Key sent with another request";
        case 429: return "too many attempts without a valid token";
        case 500: return "the shop failed";
        case 502: return "the gateway or the buying organisation failed, refused the request's transport or could not be reached";
        case 503: return "the shop's database does not answer, or too many calls of this kind are waiting (Retry-After)";
        case 504: return "the gateway or the buying organisation did not answer in time";
    }
    // Any status not listed above gets this generic text.
    return "answer";
}

const std::vector<Endpoint>& endpoints() {
    // Built on the first call and kept for the program's life. Entry order is the order build
    // emits, and an empty scope marks a route that needs no token.
    static const std::vector<Endpoint> list = {
        {"post", "/requisitions", "postRequisitions",
         "A requisition document (BizTalk XML, raw or as the form field XMLINPUT) becomes one web order per requisition",
         "requisition", {200, 400, 401, 403, 413, 500}, R"({"type": "string", "description": "BizTalk requisition document"})",
         {}, false},
        {"get", "/health", "getHealth", "200 when the shop's database answers, 503 with a one-line reason otherwise", "",
         {200, 503}, nullptr, {}, false},
        {"get", "/metrics", "getMetrics",
         "Prometheus text: orders, lines, waiting ages, files, last cycle, captures, requests",
         "operator (or a loopback caller)", {200, 401, 403, 500}, nullptr, {}, false},
        {"get", "/api/v1/openapi.json", "getOpenApi", "This document", "", {200}, nullptr, {}, false},
        {"post", "/api/v1/orders/{id}/authorize", "authorizeCheckout",
         "The first authorisation of a checkout form (as qelorder init-authorize takes it); never answers the card number",
         "checkout", {200, 400, 401, 403, 409, 413, 415, 422, 500, 502, 503, 504}, "checkout form", {}, true},
        {"post", "/api/v1/baskets/{id}/order-request", "sendOrderRequest",
         "The basket as an order request to its buying organisation (as qelorder order-request)", "checkout",
         {200, 400, 401, 403, 404, 409, 413, 415, 500, 502, 503, 504},
         R"({"type": "object", "additionalProperties": false, "properties": {"timeout": {"type": "integer",
             "minimum": 0, "maximum": 30, "default": 30, "description": "seconds to wait for the buyer"}}})",
         {}, true},
        {"post", "/api/v1/orders/{id}/reauthorize", "reauthorizeOrder",
         "Re-authorises the order from its newest (or the named) logged authorisation (as qelorder authorize)",
         "operator", {200, 400, 401, 403, 404, 409, 413, 415, 422, 500, 502, 503, 504},
         R"({"type": "object", "additionalProperties": false, "properties": {"request_id": {"type": "string",
             "maxLength": 64, "description": "the authorisation to renew; default the order's newest"}}})",
         {}, true},
        {"post", "/api/v1/payments/{request_id}/refund", "refundCapture",
         "Refunds part or all of a logged capture (as qelorder refund)", "operator",
         {200, 400, 401, 403, 404, 409, 413, 415, 422, 500, 502, 503, 504},
         R"({"type": "object", "required": ["amount"], "additionalProperties": false,
             "properties": {"amount": {"oneOf": [{"type": "number"}, {"type": "string"}],
                                       "description": "positive, with \".\" decimals"}}})",
         {}, true},
        {"get", "/api/v1/orders/{id}", "getOrder", "One order in detail (what qelorder show --json gives)", "operator",
         {200, 401, 403, 404, 500}, nullptr, {}, false},
        {"get", "/api/v1/orders", "listOrders",
         "The orders (what qelorder status --json gives), by order id, a page at a time; next_after asks for the next page",
         "operator", {200, 400, 401, 403, 500}, nullptr, {"status", "since", "after", "limit"}, false},
    };
    return list;
}

// The checkout form: its header's required and optional columns (api_bodies.h).
Json checkoutFormSchema() {
    // Columns are strings, except amounts, which accept a number or a numeric string.
    Json header = {{"type", "object"},
                   {"description", "the order form's columns (text or numbers, at most 256 characters); other "
                                   "columns are passed on; BASKETID defaults to the path's id"},
                   {"properties", Json::object()}};
    Json required = Json::array();
    for (const std::string& column : requiredFormColumns()) {
        const bool amount = column == "TOTAL";
        header["properties"][column] =
            amount ? Json{{"oneOf", {{{"type", "number"}}, {{"type", "string"}}}}, {"description", "positive amount"}}
                   : Json{{"type", "string"}};
        // BASKETID is described but left out of required, because the path's id fills it.
        if (column != "BASKETID") required.push_back(column);
    }
    for (const std::string& column : optionalFormColumns()) {
        // Any optional column whose name contains TOTAL is an amount with default 0; only
        // QUOTATIONID gets the note tying it to origin 1.
        const bool amount = column.find("TOTAL") != std::string::npos;
        header["properties"][column] =
            amount ? Json{{"oneOf", {{{"type", "number"}}, {{"type", "string"}}}}, {"description", "amount, default 0"}}
                   : Json{{"type", "string"},
                          {"description", column == "QUOTATIONID" ? "required when origin is 1" : "default empty"}};
    }
    header["required"] = required;
    // additionalProperties false applies only to the top level; the header object itself lets
    // other columns through.
    return {{"type", "object"},
            {"required", {"header"}},
            {"additionalProperties", false},
            {"properties",
             {{"header", header},
              {"origin", {{"type", "integer"}, {"enum", {0, 1}}, {"description", "0 basket (default), 1 quotation"}}}}}};
}

Json parametersOf(const Endpoint& endpoint) {
    Json parameters = Json::array();
    const std::string path = endpoint.path;
    // Each {name} in the path becomes a required string path parameter:
    // /api/v1/payments/{request_id}/refund gives one parameter, request_id. Each search resumes
    // just after the previous opening brace.
    for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{', open + 1)) {
        const std::string name = path.substr(open + 1, path.find('}', open) - open - 1);
        parameters.push_back({{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
    }
    // Any query name other than status, since and after gets the limit text.
    const auto queryDescription = [](const std::string& name) -> std::string {
        if (name == "status") return "order statuses, numbers or names, comma separated";
        if (name == "since") return "orders dated then or later: 2026-12-12, '2026-12-12 20:30', 2h, 3d";
        if (name == "after") return "orders with a greater order id (the next_after of the page before)";
        return "orders per page, 1 to 1000 (default 100)";
    };
    for (const char* name : endpoint.query)
        parameters.push_back({{"name", name},
                              {"in", "query"},
                              {"required", false},
                              {"description", queryDescription(name)},
                              {"schema", {{"type", std::string(name) == "limit" ? "integer" : "string"}}}});
    if (endpoint.idempotent)
        parameters.push_back({{"name", "Idempotency-Key"},
                              {"in", "header"},
                              {"required", false},
                              {"description", "the same key from the same caller gets the first answer; no money moves again"},
                              {"schema", {{"type", "string"}, {"maxLength", 200}}}});
    return parameters;
}

Json build() {
    Json paths = Json::object();
    for (const Endpoint& endpoint : endpoints()) {
        Json operation = {{"operationId", endpoint.id}, {"summary", endpoint.summary}};
        // An empty security list overrides the document-wide bearer requirement, so the operation
        // needs no token. Otherwise the scope is stated only in the description text.
        if (std::string(endpoint.scope).empty())
            operation["security"] = Json::array();
        else
            operation["description"] = std::string("Token scope: ") + endpoint.scope;
        if (Json parameters = parametersOf(endpoint); !parameters.empty()) operation["parameters"] = parameters;
        if (endpoint.body != nullptr) {
            // Only the requisitions endpoint takes XML; every other body is JSON.
            const bool xml = std::string(endpoint.path) == "/requisitions";
            operation["requestBody"] = {
                {"required", std::string(endpoint.id) == "authorizeCheckout" || xml ||
                                 std::string(endpoint.id) == "refundCapture"},
                {"content", {{xml ? "application/xml" : "application/json",
                              {{"schema", std::string(endpoint.body) == "checkout form" ? checkoutFormSchema()
                                                                                       : Json::parse(endpoint.body)}}}}}};
        }
        Json responses = Json::object();
        for (const int status : endpoint.statuses) {
            // Health and metrics answer plain text for every status. The others answer an object
            // on 200 and errorSchema on any other status.
            const bool text = std::string(endpoint.path) == "/health" || std::string(endpoint.path) == "/metrics";
            responses[std::to_string(status)] = {
                {"description", reason(status)},
                {"content", {{text ? "text/plain" : "application/json",
                              {{"schema", text ? Json{{"type", "string"}} : status == 200 ? Json{{"type", "object"}} : errorSchema()}}}}}};
        }
        operation["responses"] = responses;
        // Indexed by path, then method, so two endpoints on one path would share one path entry.
        paths[endpoint.path][endpoint.method] = operation;
    }
    // The top-level security requires a bearer token for every operation that does not set its own
    // empty list.
    return {{"openapi", "3.0.3"},
            {"info",
             {{"title", "qelorder serve"},
              {"version", "1"},
              {"description", "Requisitions, the shop's checkout and back-office operations, health and metrics"}}},
            {"components", {{"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}},
            {"security", Json::array({{{"bearer", Json::array()}}})},
            {"paths", paths}};
}

}  // namespace

const nlohmann::ordered_json& openApiDocument() {
    // A function-local static is initialised once, on the first call, even when several threads
    // call at the same time; later calls return the same document.
    static const Json document = build();
    return document;
}

}  // namespace qel
