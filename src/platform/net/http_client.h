// HttpClient: one HTTP(S) request at a time over libcurl — a POST of a form body or a GET —
// with a deadline, cancellation from another thread, and the answer's status code, headers and
// body. The payment gateway client and the requisition broker's form posts are built on it.
//
// Rules:
// - Every request uses a new libcurl easy handle; nothing (connection, cookie, credential) is
//   carried from one request to the next.
// - TLS peer and host verification are on; a request can only turn them off explicitly
//   (`verifyTls = false`), for a test gateway with a self-signed certificate.
// - An answer of any status code is an answer: send() returns it, and the caller judges the
//   status (most callers want isSuccess()). Only transport trouble is a failure: send() then
//   returns an HttpResponse whose `failure` says why in plain words ("connection refused by
//   127.0.0.1:8443", "no answer within 10 s", "TLS certificate not trusted").
// - cancel() may be called from any thread; the request in progress ends within about 100 ms
//   with the failure "cancelled", and later requests of the same client fail the same way until
//   reset().
// - Every request has a deadline (a non-positive one becomes kDefaultHttpDeadlineSeconds) and a
//   cap on the answer's body (maxReplyBytes): a peer that never stops sending, or announces
//   more than the cap, ends the request at once with HttpFailure::ReplyTooLarge ("answer from
//   127.0.0.1:8443 larger than 1 MB"), having kept no more than the cap in memory.
// - Nothing here logs or throws: a caller that logs a URL or a failure text gets no secret from
//   this layer (the request body and headers never appear in failure texts).
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel {

enum class HttpFailure {
    None,
    ConnectionRefused,  // nothing listens there
    NameNotResolved,
    Timeout,         // the deadline passed before the whole answer arrived
    ReplyTooLarge,   // the answer's body is larger than the request's cap
    TlsFailure,      // handshake or certificate trouble
    ConnectionLost,  // the peer closed or reset the connection
    Cancelled,
    BadUrl,
    Other,
};

inline constexpr double kDefaultHttpDeadlineSeconds = 30;
inline constexpr size_t kDefaultMaxReplyBytes = 1024 * 1024;

struct HttpRequest {
    std::string url;
    std::string method = "GET";  // "GET" or "POST"
    std::string body;            // POST only
    // Extra request headers, "Name" → "value" ("Content-Type" for a POST body).
    std::map<std::string, std::string> headers;
    double deadlineSeconds = kDefaultHttpDeadlineSeconds;  // the whole request, connection to last byte
    size_t maxReplyBytes = kDefaultMaxReplyBytes;          // the most of an answer's body kept
    bool verifyTls = true;
    // Whether the request may travel on a connection kept from an earlier request of this thread
    // (and leave its own open for the next). Only for requests that may safely arrive twice:
    // libcurl sends a request again on a new connection when a kept one is lost before any answer
    // came, and the peer may have taken the first one.
    bool reuseConnection = false;
    // When not empty, the only addresses ("203.0.113.7", "2001:db8::1") the request may connect
    // to: the URL's host name is pinned to them (it is not resolved again, and no proxy from the
    // environment is used), and a connection to any other address is refused before it is made.
    std::vector<std::string> onlyAddresses;
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    std::string failureText;  // plain reason, empty when failure is None
    long status = 0;          // the HTTP status code of the answer, 0 without one
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;

    bool answered() const { return failure == HttpFailure::None; }
    bool isSuccess() const { return answered() && status >= 200 && status < 300; }
    // The failure text, or "HTTP <status>" for an answer outside 2xx; empty for a success.
    std::string problem() const;
};

class HttpClient {
public:
    HttpResponse send(const HttpRequest& request);

    // A POST of `body` with "Content-Type: application/x-www-form-urlencoded".
    // reuseConnection as in HttpRequest.
    HttpResponse postForm(const std::string& url, const std::string& body, double deadlineSeconds,
                          size_t maxReplyBytes = kDefaultMaxReplyBytes, bool reuseConnection = false,
                          const std::vector<std::string>& onlyAddresses = {});
    HttpResponse get(const std::string& url, double deadlineSeconds, size_t maxReplyBytes = kDefaultMaxReplyBytes);

    void cancel() { cancelled_ = true; }
    void reset() { cancelled_ = false; }

private:
    std::atomic<bool> cancelled_{false};
};

// "host:port" of a URL, for failure texts ("127.0.0.1:8443"); the URL itself when it cannot be
// parsed. Never includes a user name or password.
std::string hostAndPortOf(const std::string& url);

}  // namespace qel
