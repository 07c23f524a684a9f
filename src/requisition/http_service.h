// The HTTP server under `qelorder serve`, built for callers that may be hostile: it runs on
// libmicrohttpd's event loop, so a connection that sends slowly holds a socket, not a thread.
//
// Rules:
// - The listening socket is bound without SO_REUSEPORT: a port another process listens on is
//   refused ("port N on HOST is already in use"), never shared.
// - Connections are capped (maxConnections; beyond it new ones are closed at once) and each
//   request has a total deadline for its headers and body (requestDeadlineSeconds) whatever
//   pace the caller keeps; a connection past it is closed. A request whose answer is being made
//   is never cut.
// - Connections from one address are capped too (maxConnectionsPerAddress): one caller cannot
//   take every connection from the others.
// - Framing is strict (http_framing.h): an ambiguous request is answered 400 before the handler
//   sees it, and its connection is closed after the answer.
// - The handler's admit() sees a request once its headers are in, before any of the body is
//   read: an answer there (401, 403, 404, 405, …) ends the request and the body is never handed
//   on. When a body was declared the connection is closed after the answer, and what the caller
//   still sends is read and dropped for a while (lingering_close.h) so that it receives the
//   answer rather than a reset.
// - answer() runs on a pool of `threads` workers while its connection is suspended, never on the
//   event loop: a request that waits (on a gateway, a buyer, a batch's commit) holds a worker,
//   not the other connections of its event thread.
// - Bodies are bounded by maxBodyBytes whatever their encoding (length or chunked): a declared
//   length above it is answered 413 at once; a chunked body is counted as it arrives and
//   answered 413 as soon as it passes the bound.
// - With tls set, the server speaks only HTTPS (TLS 1.2 and 1.3).
// - stop() closes the listening socket first, then waits for the requests that have begun to be
//   answered (each within its deadline); keep-alive connections idle between requests are closed.
// - Every request ends in one access line (time, method, path, status, bytes, duration, caller)
//   handed to onAccess; a request cut short shows status 0.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "requisition/http_framing.h"
#include "requisition/tls_settings.h"

namespace qel {

struct HttpServiceOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port (port() tells which)
    size_t maxBodyBytes = 1024 * 1024;
    unsigned maxConnections = 1000;
    unsigned maxConnectionsPerAddress = 64;
    double requestDeadlineSeconds = 15;
    unsigned threads = 4;
    TlsMaterial tls;  // empty: plain HTTP
};

struct HttpCall {
    std::string method;
    std::string path;
    std::string remoteAddress;
    std::string authorization;  // the Authorization header
    std::string contentType;
    std::string idempotencyKey;  // the Idempotency-Key header
    HeaderLines headers;  // every header line as it arrived, repeated ones included
    std::vector<std::pair<std::string, std::string>> query;  // the URL's arguments, decoded
    std::string body;
    // Set by the handler: who called (for the access line) and what admit() learnt.
    std::string caller = "-";
    std::any context;
    // Set by the handler: the endpoint as its route names it ("/api/v1/orders/{id}") and the
    // values of the path's parameters.
    std::string route;
    std::vector<std::pair<std::string, std::string>> parameters;

    // A URL argument or a path parameter; "" when there is none.
    std::string argument(const std::string& name) const;
    std::string parameter(const std::string& name) const;
    // The first header of that name (any case); nothing when there is none.
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

class HttpRequestHandler {
public:
    virtual ~HttpRequestHandler() = default;
    // The headers are in, the body is not read: an answer refuses the request at once.
    virtual std::optional<HttpAnswer> admit(HttpCall& call) = 0;
    // The whole body is in (within the bound).
    virtual HttpAnswer answer(HttpCall& call) = 0;
    // The answer for a body above the bound.
    virtual HttpAnswer tooLarge(HttpCall& call) = 0;
    // The request has ended with this status (0: cut short).
    virtual void finished(const HttpCall&, int) {}
};

class HttpService {
public:
    HttpService(HttpServiceOptions options, HttpRequestHandler& handler,
                std::function<void(const std::string&)> onAccess);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds and serves in the background; raises when the address cannot be bound.
    void start();
    int port() const;
    // Stops taking connections, lets the requests in flight finish (within the request
    // deadline) and their answers leave, then closes the rest.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel
