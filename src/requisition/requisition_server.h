// The endpoints of `qelorder serve`: buying organisations POST their requisition documents to
// /requisitions, as the form field XMLINPUT or as a raw XML body (whatever its content type).
//
// Rules:
// - A route table names each endpoint's method, path and the token scope it needs. Wrong method:
//   405 with Allow; unknown path: 404.
// - A request meant for another name, or made by another site's page (Host, Origin,
//   Sec-Fetch-Site; server_names.h), is refused 403 before anything else.
// - Tokens: "Authorization: Bearer <token>", either QEL_SERVE_TOKEN (every scope) or one of the
//   home's access tokens (access_tokens.h). Without any token configured the server only starts
//   on a loopback address, and then takes only requisitions and the read-only routes marked
//   loopbackWithoutToken (health, metrics): the API's routes always need a token. No valid
//   token: 401; a token without the route's scope: 403.
// - The token is checked first: a valid one is never held back. Wrong tokens are counted per
//   address and, after 5, that address's wrong tokens get 429 for a while that doubles up to a
//   minute (failed_attempts.h). Refusals are logged with the caller's address (never the token),
//   at most once a minute per address with their number.
// - Not on a loopback address, the server needs TLS (tlsCertFile, tlsKeyFile) or plainHttp (a
//   TLS-terminating proxy on the same host).
// - Answers to /requisitions: 200 with JSON {"orders": [{"requisition", "order"}], "refused":
//   [{"requisition", "reason", "duplicate"}]}; 400 when the document as a whole is refused (not
//   UTF-8, not XML, no requisitions, no XMLINPUT field); 403 when it names a business partner
//   other than the token's; 413 above the size limit; 500 when the shop itself fails (database
//   down), with no file path in the text. Nothing is saved before a 400 or 403.
// - Requisitions that arrive at once are committed together (requisition_batches.h): each caller
//   is answered after the commit that holds its orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/loopback.h"

#include "requisition/access_tokens.h"
#include "requisition/http_service.h"

namespace qel {

// An endpoint of the server. Segments of the path in braces are parameters
// ("/api/v1/orders/{id}" matches "/api/v1/orders/W1001" with id = W1001).
struct ServerRoute {
    std::string method;
    std::string path;
    std::optional<TokenScope> scope;  // nothing: open to every caller
    bool loopbackWithoutToken = false;  // a caller on a loopback address needs no token
    std::function<HttpAnswer(HttpCall&, const Caller&)> handle;
    // Served to every caller when no token is configured at all (the server is then on loopback).
    bool openWithoutTokens = false;
};

// Requests answered, by endpoint (its route, or "other") and status: for the metrics.
class RequestCounts {
public:
    void add(const std::string& route, int status);
    std::map<std::pair<std::string, int>, uint64_t> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, uint64_t> counts_;
};

// An answer with a JSON body (text that is not UTF-8 replaced), and one of {"error": text}.
HttpAnswer jsonAnswer(int status, const nlohmann::ordered_json& body);
HttpAnswer errorAnswer(int status, const std::string& text);

struct RequisitionServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port (port() tells which)
    std::string token;  // QEL_SERVE_TOKEN: every scope
    size_t maxBytes = 1024 * 1024;
    std::string tokenFile;  // the home's access tokens; "" for none
    unsigned maxConnections = 1000;
    unsigned maxConnectionsPerAddress = 64;
    double requestDeadlineSeconds = 15;
    // Names the server answers to besides its address and localhost (server_names.h).
    std::vector<std::string> serverNames;
    // HTTPS with this certificate and key (tls_settings.h); both empty: plain HTTP.
    std::string tlsCertFile;
    std::string tlsKeyFile;
    // Plain HTTP on a non-loopback address, for a TLS-terminating proxy on this host.
    bool plainHttp = false;
    // Receives one access line per request.
    std::function<void(const std::string&)> onAccess;
    // Receives what a person should see (failed token attempts).
    std::function<void(const std::string&)> onWarning;
    // The endpoints served beside /requisitions (the shop's API, health, metrics).
    std::vector<ServerRoute> routes;
    // Counts every request when set.
    std::shared_ptr<RequestCounts> counts;
};

// The request handling on its own, without the network: for the server and the fuzz target.
class RequisitionHandler : public HttpRequestHandler {
public:
    explicit RequisitionHandler(const RequisitionServerOptions& options);
    ~RequisitionHandler() override;
    std::optional<HttpAnswer> admit(HttpCall& call) override;
    HttpAnswer answer(HttpCall& call) override;
    HttpAnswer tooLarge(HttpCall& call) override;
    void finished(const HttpCall& call, int status) override;
    // Whether any token is configured (QEL_SERVE_TOKEN or the token file).
    bool anyToken() const;
    // Every endpoint as method and path, in the order of the route table.
    std::vector<std::pair<std::string, std::string>> endpoints() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class RequisitionServer {
public:
    explicit RequisitionServer(RequisitionServerOptions options);
    ~RequisitionServer();
    RequisitionServer(const RequisitionServer&) = delete;
    RequisitionServer& operator=(const RequisitionServer&) = delete;

    // Binds and serves in the background. Raises when the options are unsafe (no token, or plain
    // HTTP without plainHttp, on a non-loopback address), the TLS files cannot be used, or the
    // address cannot be bound (a port in use is named).
    void start();
    int port() const;
    // "https" under TLS, "http" otherwise.
    std::string scheme() const;
    void stop();

private:
    RequisitionServerOptions options_;
    std::unique_ptr<RequisitionHandler> handler_;
    std::unique_ptr<HttpService> service_;
};

}  // namespace qel
