#include "requisition/requisition_server.h"

#include <sodium.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/failure.h"
#include "requisition/access_tokens.h"
#include "requisition/failed_attempts.h"
#include "requisition/requisition_batches.h"
#include "requisition/requisition_intake.h"
#include "requisition/server_names.h"
#include "requisition/tls_settings.h"

namespace qel {

HttpAnswer jsonAnswer(int status, const nlohmann::ordered_json& body) {
    // Text that is not UTF-8 is replaced, never a reason to fail after the work is done.
    return {status, body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", "application/json", {}};
}

HttpAnswer errorAnswer(int status, const std::string& text) {
    return jsonAnswer(status, {{"error", text}});
}

void RequestCounts::add(const std::string& route, int status) {
    std::lock_guard lock(mutex_);
    ++counts_[{route, status}];
}

std::map<std::pair<std::string, int>, uint64_t> RequestCounts::snapshot() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

namespace {

nlohmann::ordered_json outcomeJson(const RequisitionOutcome& outcome) {
    nlohmann::ordered_json orders = nlohmann::ordered_json::array(), refused = nlohmann::ordered_json::array();
    for (const auto& accepted : outcome.accepted)
        orders.push_back({{"requisition", accepted.requisitionId}, {"order", accepted.orderId}});
    for (const auto& refusal : outcome.refused)
        refused.push_back({{"requisition", refusal.requisitionId},
                           {"reason", refusal.reason},
                           {"duplicate", refusal.duplicate}});
    return {{"orders", orders}, {"refused", refused}};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string formDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The value of a field of a URL-encoded form; nothing when the form has no such field.
std::optional<std::string> formField(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        const size_t end = body.find('&');
        const std::string_view pair = body.substr(0, end);
        const size_t equals = pair.find('=');
        if (formDecoded(pair.substr(0, equals)) == name)
            return equals == std::string_view::npos ? "" : formDecoded(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// A raw XML body sent with a form content type (curl --data-binary does this).
bool looksLikeXml(std::string_view body) {
    const size_t start = body.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && (body[start] == '<' || body.substr(start, 3) == "\xEF\xBB\xBF");
}

bool sameSecret(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size() || expected.empty()) return false;
    return sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Whether the path fits the route's pattern; the parameters' values are collected.
bool pathMatches(const std::string& pattern, const std::string& path,
                 std::vector<std::pair<std::string, std::string>>& parameters) {
    parameters.clear();
    size_t p = 0, q = 0;
    while (p < pattern.size() && q < path.size()) {
        if (pattern[p] == '{') {
            const size_t close = pattern.find('}', p);
            const size_t end = std::min(path.find('/', q), path.size());
            if (close == std::string::npos || end == q) return false;
            parameters.emplace_back(pattern.substr(p + 1, close - p - 1), path.substr(q, end - q));
            p = close + 1;
            q = end;
            continue;
        }
        if (pattern[p] != path[q]) return false;
        ++p;
        ++q;
    }
    return p == pattern.size() && q == path.size();
}

}  // namespace

struct RequisitionHandler::Impl {
    RequisitionServerOptions options;
    ServerNames names;
    std::vector<ServerRoute> routes;
    FailedAttempts failures;
    RequisitionBatches batches;

    explicit Impl(const RequisitionServerOptions& o) : options(o), names(o.host, o.serverNames) {}

    bool tokensStored() const {
        return !options.tokenFile.empty() && !AccessTokens(options.tokenFile).list().empty();
    }

    HttpAnswer requisitions(HttpCall& call, const Caller& caller) {
        std::string document;
        if (call.contentType.rfind("application/x-www-form-urlencoded", 0) == 0 && !looksLikeXml(call.body)) {
            std::optional<std::string> field = formField(call.body, "XMLINPUT");
            if (!field) return errorAnswer(400, "the form has no XMLINPUT field");
            document = std::move(*field);
        } else {
            document = std::move(call.body);
        }
        // Answered once the batch that holds this document is committed.
        const RequisitionResult result = batches.process(std::move(document), {caller.partner});
        std::optional<HttpAnswer> refusal;
        if (!result.processed) {
            const ErrorState& failure = result.failure;
            const std::string reason = requisitionFailureReason(failure.Description);
            switch (failure.Number) {
                case purvexXMLDomFailure:
                case purvexNoRequisitionsFound:
                case purvexInvalidText: refusal = errorAnswer(400, reason); break;
                case purvexForeignPartner: refusal = errorAnswer(403, reason); break;
                // The shop's own trouble: the reason (paths, connection details) is in the
                // log, not in the answer.
                default:
                    refusal = errorAnswer(500, "the shop cannot take requisitions now (its database "
                                               "failed); the operator finds the cause in the log");
            }
        }
        const bool processed = result.processed;
        const RequisitionOutcome& outcome = result.outcome;
        return processed ? jsonAnswer(200, outcomeJson(outcome)) : *refusal;
    }

    std::optional<Caller> authenticate(const HttpCall& call, const ServerRoute& route) {
        if (!anyToken()) {
            if (route.openWithoutTokens) return Caller{true, std::nullopt, std::nullopt, ""};
            return std::nullopt;
        }
        const std::string prefix = "Bearer ";
        if (call.authorization.rfind(prefix, 0) != 0) return std::nullopt;
        const std::string presented = call.authorization.substr(prefix.size());
        if (sameSecret(presented, options.token)) return Caller{true, std::nullopt, std::nullopt, ""};
        if (options.tokenFile.empty()) return std::nullopt;
        return AccessTokens(options.tokenFile).find(presented);
    }

    // The answer to a call without a valid token. Wrong tokens count towards the address's
    // lock-out; the log hears of refusals at most once a minute per address.
    HttpAnswer refuse(const HttpCall& call, const std::string& path) {
        const bool presented = !call.authorization.empty();
        const int64_t wait = presented ? failures.waitSeconds(call.remoteAddress) : 0;
        if (presented && wait == 0) failures.failed(call.remoteAddress);
        if (const std::optional<int64_t> count = failures.reportDue(call.remoteAddress); count && options.onWarning)
            options.onWarning("refused " + call.method.substr(0, 16) + " " + path.substr(0, 200) + " from " +
                              call.remoteAddress + ": " + (presented ? "a token that is not valid" : "no token") +
                              " (" + std::to_string(*count) + " refused from this address since the last report)");
        if (wait > 0) {
            HttpAnswer answer = errorAnswer(429, "too many requests with a wrong token; try again in " +
                                                     std::to_string(wait) + " s");
            answer.headers.emplace_back("Retry-After", std::to_string(wait));
            return answer;
        }
        HttpAnswer answer = errorAnswer(
            401, anyToken() ? "a valid bearer token is required"
                            : "this endpoint needs a bearer token, even on loopback; make one with qelorder token add");
        answer.headers.emplace_back("WWW-Authenticate", "Bearer");
        return answer;
    }
    bool anyToken() const { return !options.token.empty() || tokensStored(); }
};

RequisitionHandler::RequisitionHandler(const RequisitionServerOptions& options)
    : impl_(std::make_unique<Impl>(options)) {
    impl_->routes.push_back({"POST", "/requisitions", TokenScope::Requisition, false,
                             [impl = impl_.get()](HttpCall& call, const Caller& caller) {
                                 return impl->requisitions(call, caller);
                             },
                             true});
    for (const ServerRoute& route : options.routes) impl_->routes.push_back(route);
}

std::vector<std::pair<std::string, std::string>> RequisitionHandler::endpoints() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (const ServerRoute& route : impl_->routes) list.emplace_back(route.method, route.path);
    return list;
}

void RequisitionHandler::finished(const HttpCall& call, int status) {
    if (impl_->options.counts) impl_->options.counts->add(call.route.empty() ? "other" : call.route, status);
}

RequisitionHandler::~RequisitionHandler() = default;

bool RequisitionHandler::anyToken() const {
    return !impl_->options.token.empty() || impl_->tokensStored();
}

std::optional<HttpAnswer> RequisitionHandler::admit(HttpCall& call) {
    if (const std::string refusal =
            impl_->names.refusal(call.header("Host"), call.header("Origin"), call.header("Sec-Fetch-Site"));
        !refusal.empty())
        return errorAnswer(403, refusal);
    std::string allowed;
    const ServerRoute* route = nullptr;
    const std::string path = call.path.substr(0, call.path.find('?'));
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const ServerRoute& candidate : impl_->routes) {
        if (!pathMatches(candidate.path, path, parameters)) continue;
        allowed += (allowed.empty() ? "" : ", ") + candidate.method;
        if (candidate.method == call.method && route == nullptr) {
            route = &candidate;
            call.parameters = parameters;
        }
    }
    if (allowed.empty()) return errorAnswer(404, "no such endpoint: " + path.substr(0, 200));
    if (route == nullptr) {
        HttpAnswer answer = errorAnswer(405, call.method.substr(0, 16) + " is not allowed on " + path + "; use " + allowed);
        answer.headers.emplace_back("Allow", allowed);
        return answer;
    }
    call.route = route->path;
    Caller caller{true, std::nullopt, std::nullopt, ""};
    const bool openHere = route->loopbackWithoutToken && isLoopbackHost(call.remoteAddress);
    if (route->scope && !openHere) {
        std::optional<Caller> found = impl_->authenticate(call, *route);
        if (!found) return impl_->refuse(call, path);
        caller = *found;
        call.caller = caller.partner ? "partner " + std::to_string(*caller.partner)
                      : caller.tokenId.empty() ? (caller.everyScope && !anyToken() ? "-" : "shop token")
                                               : "token " + caller.tokenId;
        if (!caller.holds(*route->scope))
            return errorAnswer(403, "this token's scope is not " + scopeName(*route->scope));
    }
    call.context = caller;
    return std::nullopt;
}

HttpAnswer RequisitionHandler::answer(HttpCall& call) {
    const Caller* caller = std::any_cast<Caller>(&call.context);
    for (const ServerRoute& route : impl_->routes) {
        if (route.path == call.route && route.method == call.method && caller) return route.handle(call, *caller);
    }
    return errorAnswer(404, "no such endpoint: " + call.path.substr(0, 200));
}

HttpAnswer RequisitionHandler::tooLarge(HttpCall&) {
    return errorAnswer(413, "the document is larger than the server accepts (" +
                                std::to_string(impl_->options.maxBytes) + " bytes)");
}

RequisitionServer::RequisitionServer(RequisitionServerOptions options) : options_(std::move(options)) {}

RequisitionServer::~RequisitionServer() {
    stop();
}

void RequisitionServer::start() {
    handler_ = std::make_unique<RequisitionHandler>(options_);
    if (!handler_->anyToken() && !isLoopbackHost(options_.host))
        raiseFailure(errnum::InvalidCall,
                     "refusing to serve on " + options_.host +
                         " without a token: set QEL_SERVE_TOKEN or add one with qelorder token add, or bind "
                         "to 127.0.0.1");
    HttpServiceOptions service;
    if (!options_.tlsCertFile.empty() || !options_.tlsKeyFile.empty())
        service.tls = readTlsFiles(options_.tlsCertFile, options_.tlsKeyFile);
    else if (!isLoopbackHost(options_.host) && !options_.plainHttp)
        raiseFailure(errnum::InvalidCall,
                     "refusing to serve plain HTTP on " + options_.host +
                         ": tokens and card numbers would cross the network readable; give --tls-cert and "
                         "--tls-key, or --plain-http behind a TLS-terminating proxy on this host");
    service.host = options_.host;
    service.port = options_.port;
    service.maxBodyBytes = options_.maxBytes;
    service.maxConnections = options_.maxConnections;
    service.maxConnectionsPerAddress = options_.maxConnectionsPerAddress;
    service.requestDeadlineSeconds = options_.requestDeadlineSeconds;
    // A thread waits while its request's batch commits: enough threads that concurrent callers
    // are waiting in the same batch rather than behind each other. The shop API's calls that wait
    // on a gateway or a buyer hold at most 14 of them (call_limits.h).
    service.threads = 32;
    service_ = std::make_unique<HttpService>(service, *handler_, options_.onAccess);
    service_->start();
}

std::string RequisitionServer::scheme() const {
    return options_.tlsCertFile.empty() ? "http" : "https";
}

int RequisitionServer::port() const {
    return service_ ? service_->port() : 0;
}

void RequisitionServer::stop() {
    if (service_) service_->stop();
}

}  // namespace qel
