/*
 * Sends HTTP and HTTPS requests through libcurl and turns every outcome into either a status with
 * headers and body, or an HttpFailure with a plain reason. send() builds an easy handle, a header
 * list and two capped sinks that the write and header callbacks fill. When the caller names the
 * only addresses allowed, send() also pins the host to them and checks each socket libcurl opens.
 * The transfer runs on a multi handle so that the cancelled_ flag is checked about every 100 ms.
 * Afterwards a size overflow takes precedence, then a refused address, then libcurl's code through
 * describeFailure. postForm and get fill an HttpRequest and pass it to send.
 */
#include "platform/net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/net/curl_global.h"
#include "platform/files/errno_text.h"
#include "platform/secret_text.h"

namespace qel {
namespace {

// Deleters that let unique_ptr free each kind of libcurl handle on every return path of send().
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The body so far and its cap; a chunk beyond the cap ends the transfer (libcurl then reports a
// write error, which send() turns into ReplyTooLarge).
struct BodySink {
    std::string& body;
    size_t cap;
    bool overflowed = false;
};

// Called by libcurl for each body chunk. body.size() never exceeds cap, so the subtraction cannot
// wrap. Example: with a cap of 100, a body of 90 and a chunk of 20, the chunk does not fit,
// nothing is appended and the transfer stops.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto& sink = *static_cast<BodySink*>(target);
    const size_t bytes = size * count;
    if (bytes > sink.cap - sink.body.size()) {
        // The flag separates this deliberate stop from any other write error when send() judges
        // the result.
        sink.overflowed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink.body.append(data, bytes);
    return bytes;
}

// "1 MB", "64 KB", "100 bytes": a cap as people read it.
std::string sizeText(size_t bytes) {
    // Only exact multiples get a larger unit. 1048576 reads "1 MB", 65536 reads "64 KB", and 1536
    // is not a whole number of KB so it stays "1536 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return fmt::format("{} MB", bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

// Characters are cast to unsigned char because isspace on a negative char is undefined.
std::string trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

// The header lines of all answers together are capped as well: a peer may send header lines
// without end just as it may a body.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

struct HeaderSink {
    std::map<std::string, std::string>& headers;
    size_t bytes = 0;
    bool overflowed = false;
};

// Keeps "Name: value" lines of the last answer (a 100 Continue or a redirect starts a new one).
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    auto& sink = *static_cast<HeaderSink*>(target);
    // The count is never reset by a new status line, so the cap covers all answers of one request
    // together.
    sink.bytes += size * count;
    if (sink.bytes > kMaxHeaderBytes) {
        sink.overflowed = true;
        // Returning a count other than the chunk size makes libcurl abort the transfer.
        return 0;
    }
    auto& headers = sink.headers;
    std::string_view line(data, size * count);
    // A status line begins a new answer, so headers from a 100 Continue or a redirect are
    // discarded.
    if (line.starts_with("HTTP/")) {
        headers.clear();
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string name = trim(line.substr(0, colon));
        // Names are stored lower-cased, and a repeated name keeps only its last value. Lines
        // without a colon, such as the blank line that ends the headers, are ignored.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = trim(line.substr(colon + 1));
    }
    return size * count;
}

// The addresses a request may connect to; a socket for any other is never opened.
struct AddressGate {
    const std::vector<std::string>& allowed;
    std::string refused;  // the first address refused, "" when none was
};

// libcurl calls this before every socket it would open. The address is turned into inet_ntop text
// and compared exactly with the allowed strings, so those strings must use the same canonical
// form.
curl_socket_t openCheckedSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    auto& gate = *static_cast<AddressGate*>(data);
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    else if (address->family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    // Only ordinary connection sockets may pass; any other purpose is refused even for an allowed
    // address.
    if (purpose != CURLSOCKTYPE_IPCXN ||
        std::find(gate.allowed.begin(), gate.allowed.end(), std::string(text)) == gate.allowed.end()) {
        // Only the first refusal is kept. An address of another family leaves the text empty, so a
        // description takes its place.
        if (gate.refused.empty()) gate.refused = text[0] ? text : "an address of another family";
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// "host:port:address,[v6address]" for CURLOPT_RESOLVE; "" when the URL's host is an address.
std::string pinnedHost(const std::string& url, const std::vector<std::string>& addresses) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
    char* host = nullptr;
    char* port = nullptr;
    std::string pin;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        in_addr v4{};
        // Nothing is pinned when the host is an IPv4 literal or a bracketed IPv6 literal, since
        // there is no name to resolve. A URL that cannot be parsed also gives "".
        if (host[0] != '[' && ::inet_pton(AF_INET, host, &v4) != 1) {
            pin = std::string(host) + ":" + port + ":";
            for (size_t i = 0; i < addresses.size(); ++i) {
                const bool v6 = addresses[i].find(':') != std::string::npos;
                pin += (i ? "," : "") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
            }
        }
    }
    curl_free(host);
    curl_free(port);
    return pin;
}

std::string secondsText(double seconds) {
    // Shortest form: 30.0 prints "30" and 2.5 prints "2.5".
    return fmt::format("{:g}", seconds);
}

// The one place where libcurl's outcome of a request becomes a failure and its plain reason.
void describeFailure(CURLcode code, long osErrno, const HttpRequest& request, double deadlineSeconds,
                     HttpResponse& response) {
    // The reasons name the URL's host and port, not the address that was actually tried.
    const std::string where = hostAndPortOf(request.url);
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            response.failure = HttpFailure::ConnectionRefused;
            response.failureText =
                osErrno == ECONNREFUSED || osErrno == 0
                    ? "connection refused by " + where
                    : "cannot connect to " + where + ": " + errnoText(static_cast<int>(osErrno));
            return;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            response.failure = HttpFailure::NameNotResolved;
            response.failureText = "host name not found: " + where;
            return;
        case CURLE_OPERATION_TIMEDOUT:
            response.failure = HttpFailure::Timeout;
            response.failureText = "no answer within " + secondsText(deadlineSeconds) + " s";
            return;
        case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
        case CURLE_SSL_CACERT:
#endif
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            response.failure = HttpFailure::TlsFailure;
            response.failureText = "TLS certificate not trusted";
            return;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_USE_SSL_FAILED:
            response.failure = HttpFailure::TlsFailure;
            response.failureText = "TLS handshake with " + where + " failed";
            return;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            response.failure = HttpFailure::ConnectionLost;
            response.failureText = "connection closed by " + where + " before a complete answer";
            return;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            response.failure = HttpFailure::BadUrl;
            response.failureText = "not an http or https address: " + where;
            return;
        case CURLE_ABORTED_BY_CALLBACK:
            response.failure = HttpFailure::Cancelled;
            response.failureText = "cancelled";
            return;
        default:
            response.failure = HttpFailure::Other;
            response.failureText = "request to " + where + " failed: " + curl_easy_strerror(code);
            return;
    }
}

void setRequestOptions(CURL* curl, const HttpRequest& request, double deadlineSeconds, curl_slist* headers,
                       BodySink& sink, HeaderSink& headerSink) {
    // Converts to milliseconds with a floor of 1, because 0 would mean no timeout. Example: 0.0004
    // s gives 0 ms, which becomes 1.
    const long deadlineMs = std::max(1L, static_cast<long>(deadlineSeconds * 1000));
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Other schemes fail as unsupported, which describeFailure reports as BadUrl.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which matters because requests run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadlineMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verifyTls ? 1L : 0L);
    // A value of 2 makes libcurl check the certificate's name against the host, not only its
    // chain.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verifyTls ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // An answer that announces a larger body is refused before any of it is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBytes));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerSink);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes, so request.body must stay alive and unchanged until
        // the transfer ends; send() keeps the request for that whole time.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        // Any other verb is sent as a custom method, with no body set here.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// Runs the request to its end. The multi interface lets the wait be cut into short slices, so
// that cancel() from another thread ends the request promptly even while the peer is silent.
CURLcode performUnlessCancelled(CURLM* multi, CURL* curl, const std::atomic<bool>& cancelled) {
    // Each turn does the work that is ready and stops once the transfer is done or the multi
    // handle errs. Between turns it checks the flag and waits up to 100 ms for activity.
    curl_multi_add_handle(multi, curl);
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0) break;
        // On cancellation the easy handle is still attached to the multi handle; send() removes it
        // afterwards in both cases.
        if (cancelled) return CURLE_ABORTED_BY_CALLBACK;
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // This stays the answer when no finished message for this handle was read, for example after a
    // multi error.
    CURLcode result = CURLE_GOT_NOTHING;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    }
    return result;
}

}  // namespace

// Example: a 404 answer gives "HTTP 404"; a success gives ""; no answer at all gives the failure
// text.
std::string HttpResponse::problem() const {
    if (!answered()) return failureText;
    if (isSuccess()) return "";
    return "HTTP " + std::to_string(status);
}

// With a parsed URL the result is the host, without any user info, plus ":port", using the
// scheme's default port when none is given. When the port is unknown only the host is returned.
std::string hostAndPortOf(const std::string& url) {
    ensureCurlInitialised();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return url.substr(
            0, url.find_first_of("/?#@", url.find("://") == std::string::npos ? 0 : url.find("://") + 3));
    std::string result;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        result = host;
        curl_free(host);
    }
    char* port = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        result += ":" + std::string(port);
        curl_free(port);
    }
    return result;
}

HttpResponse HttpClient::send(const HttpRequest& request) {
    ensureCurlInitialised();
    HttpResponse response;
    // A cancel that came before the start ends the request without touching the network.
    if (cancelled_) {
        response.failure = HttpFailure::Cancelled;
        response.failureText = "cancelled";
        return response;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    // The connections a multi handle keeps live as long as it does: one per thread for requests
    // that may reuse them, a fresh one (closed with the request) for any other.
    thread_local std::unique_ptr<CURLM, MultiDeleter> keptConnections;
    if (request.reuseConnection && !keptConnections) keptConnections.reset(curl_multi_init());
    // A private multi handle, freed when send() returns, which closes its connections with it.
    std::unique_ptr<CURLM, MultiDeleter> ownMulti(request.reuseConnection ? nullptr : curl_multi_init());
    CURLM* const multi = request.reuseConnection ? keptConnections.get() : ownMulti.get();
    if (!easy || !multi) {
        response.failure = HttpFailure::Other;
        response.failureText = "out of memory";
        return response;
    }
    CURL* curl = easy.get();
    // "Expect:" turns off libcurl's 100-continue wait before larger bodies.
    std::unique_ptr<curl_slist, ListDeleter> headerList(curl_slist_append(nullptr, "Expect:"));
    for (const auto& [name, value] : request.headers) {
        // A failed append returns null and leaves the list as it was, so the headers added so far
        // are still sent.
        curl_slist* appended = curl_slist_append(headerList.get(), (name + ": " + value).c_str());
        if (appended == nullptr) break;
        // The append returns the same list head. Releasing before reset keeps the list from being
        // freed while it is still in use.
        headerList.release();
        headerList.reset(appended);
    }
    // Never without a deadline: libcurl reads 0 as "wait for ever".
    const double deadlineSeconds = request.deadlineSeconds > 0 && request.deadlineSeconds < 86400
                                       ? request.deadlineSeconds
                                       : kDefaultHttpDeadlineSeconds;
    // The body and headers are written straight into the response being returned.
    BodySink sink{response.body, request.maxReplyBytes};
    HeaderSink headerSink{response.headers};
    setRequestOptions(curl, request, deadlineSeconds, headerList.get(), sink, headerSink);
    // The connection is closed after this request instead of being kept for the next one.
    if (!request.reuseConnection) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // The gate refers to the request's list and collects the first refused address while libcurl
    // runs.
    AddressGate gate{request.onlyAddresses, {}};
    std::unique_ptr<curl_slist, ListDeleter> pinned;
    if (!request.onlyAddresses.empty()) {
        // The name was resolved and its addresses checked by the caller: libcurl connects to those
        // and to nothing else (a proxy would resolve the name once more).
        if (const std::string pin = pinnedHost(request.url, request.onlyAddresses); !pin.empty()) {
            pinned.reset(curl_slist_append(nullptr, pin.c_str()));
            curl_easy_setopt(curl, CURLOPT_RESOLVE, pinned.get());
        }
        // The asterisk turns proxies off for every host.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        // Checked even when nothing was pinned (a literal address in the URL), so no socket
        // reaches an address outside the list.
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &gate);
    }
    const CURLcode result = performUnlessCancelled(multi, curl, cancelled_);
    long osErrno = 0;
    // The OS errno is read before the handle leaves the multi handle, while the transfer's state
    // is still there.
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    curl_multi_remove_handle(multi, curl);

    // Checked first because an overflow reaches libcurl as a write error or a size error that
    // would otherwise be read as a plain failure. Example: with a 1 MB cap the reason ends "larger
    // than 1 MB".
    if (result == CURLE_FILESIZE_EXCEEDED || (result == CURLE_WRITE_ERROR && sink.overflowed) ||
        headerSink.overflowed) {
        response.failure = HttpFailure::ReplyTooLarge;
        response.failureText = "answer from " + hostAndPortOf(request.url) + " larger than " +
                               (headerSink.overflowed ? sizeText(kMaxHeaderBytes) + " of headers"
                                                      : sizeText(request.maxReplyBytes));
        response.status = 0;
        response.headers.clear();
        // Swapping with an empty string gives back the memory the partial body held, which clear()
        // would keep.
        std::string().swap(response.body);
        return response;
    }
    // A refused address comes before libcurl's code, which would only say the connect failed; this
    // reason names the address.
    if (result != CURLE_OK && !gate.refused.empty()) {
        response.failure = HttpFailure::ConnectionRefused;
        response.failureText = "connection to " + gate.refused + " refused: not an address checked for " +
                               hostAndPortOf(request.url);
        response.status = 0;
        response.headers.clear();
        response.body.clear();
        return response;
    }
    // A failed response carries no partial status, headers or body, only the failure and its
    // reason.
    if (result != CURLE_OK) {
        describeFailure(result, osErrno, request, deadlineSeconds, response);
        response.status = 0;
        response.headers.clear();
        response.body.clear();
        return response;
    }
    // The status is read only for a completed transfer; a non-2xx answer is still returned as
    // answered, and problem() reports it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

HttpResponse HttpClient::postForm(const std::string& url, const std::string& body, double deadlineSeconds,
                                  size_t maxReplyBytes, bool reuseConnection,
                                  const std::vector<std::string>& onlyAddresses) {
    HttpRequest request;
    // Fills a request with a form content type and passes it on to send().
    request.onlyAddresses = onlyAddresses;
    request.reuseConnection = reuseConnection;
    request.maxReplyBytes = maxReplyBytes;
    request.url = url;
    request.method = "POST";
    request.body = body;
    request.headers["Content-Type"] = "application/x-www-form-urlencoded";
    request.deadlineSeconds = deadlineSeconds;
    HttpResponse response = send(request);
    // The form may carry a card number: this copy of it is wiped, the caller wipes its own.
    wipeText(request.body);
    return response;
}

// Leaves connection reuse, allowed addresses and the method at the defaults of HttpRequest.
HttpResponse HttpClient::get(const std::string& url, double deadlineSeconds, size_t maxReplyBytes) {
    HttpRequest request;
    request.maxReplyBytes = maxReplyBytes;
    request.url = url;
    request.deadlineSeconds = deadlineSeconds;
    return send(request);
}

}  // namespace qel
