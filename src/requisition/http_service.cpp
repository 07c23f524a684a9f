/*
 * Serves HTTP or HTTPS on libmicrohttpd and hands each request to an HttpRequestHandler, which
 * admits or refuses it from its headers, is told when a body is too large, makes the answer and
 * hears when the request ended. The access callback gathers headers and body on the event threads,
 * then suspends the connection and queues the answer on a worker, which resumes it. Per-connection
 * state lets a sweeper thread cut connections past the deadline and lets refused ones linger on
 * close. start builds the socket and threads; stop drains them in order.
 */
#include "requisition/http_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <poll.h>
#include <strings.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process/clock.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"
#include "requisition/lingering_close.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock milliseconds, used only for differences such as the sweeper's deadline test, never
// as a wall time.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// One per connection: when its current request (or idle wait) began, and whether an answer is
// being made on it.
struct ConnectionState {
    // The socket's descriptor, or -1 when the library gave none; the sweeper and the lingering
    // copy both skip -1.
    int fd = -1;
    // Set when the connection opens and again as each request completes, so the sweeper measures
    // the idle wait plus the request that follows; written on event threads and read by the
    // sweeper.
    std::atomic<int64_t> sinceMs{0};
    // True while a worker makes the answer; the sweeper never cuts a busy connection.
    std::atomic<bool> busy{false};
    // Set by the sweeper under connectionsMutex after it shut the socket down; a cut connection is
    // neither shut down again nor left to linger.
    bool cut = false;
    // The answer left before the caller's body was read: the socket lingers when it closes.
    std::atomic<bool> linger{false};
};

// One per request.
struct RequestState {
    HttpCall call;
    // Taken when the first call creates the request, so the body deadline and the logged duration
    // count from the headers' arrival.
    Clock::time_point started = Clock::now();
    bool bodyDeclared = false;
    // Body bytes counted so far, including a chunk that passed the bound.
    size_t received = 0;
    // Status and body size of the answer actually queued or written; they stay 0 when none was,
    // and that 0 is what finished() and the access log see.
    int status = 0;
    size_t answerBytes = 0;
    // The answer a worker made while the connection was suspended.
    std::optional<HttpAnswer> made;
};

// UTC time to the second, for the access log.
std::string utcNow() {
    return systemTimeText("%Y-%m-%dT%H:%M:%SZ", TimeZoneOf::Utc);
}

// Numeric client address; "?" when there is none or its family is neither IPv4 nor IPv6.
std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address == nullptr) return text;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// Drops any exception, so a failing hook cannot keep completed() from its clean-up.
template <class F>
void runGuardedQuietly(F&& work) {
    try {
        work();
    } catch (...) {
    }
}

// A JSON body {"error": text}, indented by two spaces and ending in a newline.
std::string jsonError(const std::string& text) {
    return nlohmann::json{{"error", text}}.dump(2) + "\n";
}

}  // namespace

// The first header of that name, matched without regard to case; nullopt tells a missing header
// from an empty one.
std::optional<std::string> HttpCall::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return std::nullopt;
}

// argument and parameter match the name exactly and return the first value; a missing name and an
// empty value both give "".
std::string HttpCall::argument(const std::string& name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return "";
}

std::string HttpCall::parameter(const std::string& name) const {
    for (const auto& [key, value] : parameters)
        if (key == name) return value;
    return "";
}

// Everything shared between the event threads, the workers and the sweeper; the C callbacks reach
// it through the cls pointer handed over in start.
struct HttpService::Impl {
    HttpServiceOptions options;
    HttpRequestHandler& handler;
    std::function<void(const std::string&)> onAccess;
    MHD_Daemon* daemon = nullptr;
    int port = 0;
    LingeringCloses lingering;

    // Raised on a request's first call and lowered in completed(); stop waits for it to reach 0.
    std::atomic<int> inFlight{0};
    std::mutex connectionsMutex;
    // Every open connection with its state, guarded by connectionsMutex; filled and emptied by
    // connectionEvent, walked by the sweeper.
    std::map<MHD_Connection*, ConnectionState*> connections;
    std::thread sweeper;
    std::mutex sweeperMutex;
    std::condition_variable sweeperWake;
    // Set by stop and read by the sweeper, both under sweeperMutex.
    bool stopping = false;
    // Answers are made on workers of their own, never on the event loop's threads: a request that
    // waits on a slow partner holds one worker, not the other connections its event thread serves.
    std::mutex workMutex;
    std::condition_variable workReady;
    // Jobs in arrival order; each makes one answer and resumes its connection.
    std::deque<std::function<void()>> work;
    std::vector<std::thread> workers;
    // Set by stop under workMutex; workers still empty the queue before they leave.
    bool workersStopping = false;

    // The lingering closes get 8 MiB or twice maxBodyBytes, whichever is larger, together with the
    // request deadline.
    Impl(HttpServiceOptions o, HttpRequestHandler& h, std::function<void(const std::string&)> a)
        : options(std::move(o)),
          handler(h),
          onAccess(std::move(a)),
          lingering(std::max<size_t>(8 * 1024 * 1024, 2 * options.maxBodyBytes), options.requestDeadlineSeconds) {}

    // The request deadline in whole milliseconds; 2.5 s gives 2500.
    int64_t deadlineMs() const { return static_cast<int64_t>(options.requestDeadlineSeconds * 1000); }

    // The library copies the body (MHD_RESPMEM_MUST_COPY), so answer may go out of scope, and the
    // response is released at once because the queued connection keeps its own reference.
    // Content-Type goes before the answer's headers; status and size are recorded only when the
    // answer was queued.
    MHD_Result queue(MHD_Connection* connection, RequestState& request, const HttpAnswer& answer) {
        MHD_Response* response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
        for (const auto& [name, value] : answer.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
        MHD_destroy_response(response);
        if (queued == MHD_YES) {
            request.status = answer.status;
            request.answerBytes = answer.body.size();
        }
        return queued;
    }

    ConnectionState* stateOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
    }

    // An answer given before the body was read: with a body on its way the connection closes
    // after the answer (what follows is never read as a request) and lingers.
    MHD_Result queueEarly(MHD_Connection* connection, RequestState& request, HttpAnswer answer, bool mustClose) {
        // mustClose is passed for framing refusals, where the body's end cannot be trusted; other
        // early refusals close only when a body was declared. Marking linger makes connectionEvent
        // keep the socket open after the library closes it.
        if (mustClose || request.bodyDeclared) {
            answer.headers.emplace_back("Connection", "close");
            if (ConnectionState* state = stateOf(connection)) state->linger = true;
        }
        return queue(connection, request, answer);
    }

    // The answer written to the socket directly, then the connection closed: for a body that
    // passes the bound while it arrives, when the HTTP library takes no answer until its end.
    MHD_Result answerAndClose(MHD_Connection* connection, RequestState& request, const HttpAnswer& answer) {
        // Built by hand because the library is still reading the upload; the answer's own headers
        // follow "Connection: close".
        const char* phrase = MHD_get_reason_phrase_for(static_cast<unsigned>(answer.status));
        std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + (phrase ? phrase : "") +
                           "\r\nContent-Type: " + answer.contentType +
                           "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
        text += "\r\n" + answer.body;
        ConnectionState* state = stateOf(connection);
        // Without a descriptor, or on TLS without a session, nothing is written and the connection
        // is just dropped.
        if (state == nullptr || state->fd < 0) return MHD_NO;
        gnutls_session_t session = nullptr;
        if (options.tls.enabled()) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
            if (info == nullptr) return MHD_NO;
            session = static_cast<gnutls_session_t>(info->tls_session);
        }
        size_t sent = 0;
        // Sending gives up after 2 seconds; a would-block waits up to 100 ms for the socket to
        // become writable, and any other error stops at once.
        const auto giveUp = Clock::now() + std::chrono::seconds(2);
        while (sent < text.size() && Clock::now() < giveUp) {
            // On TLS the bytes go through the session so they are encrypted; the plain send does
            // not block and raises no SIGPIPE on a closed peer.
            const ssize_t wrote = session ? gnutls_record_send(session, text.data() + sent, text.size() - sent)
                                          : ::send(state->fd, text.data() + sent, text.size() - sent,
                                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote > 0) {
                sent += static_cast<size_t>(wrote);
                continue;
            }
            const bool again = session ? (wrote == GNUTLS_E_AGAIN || wrote == GNUTLS_E_INTERRUPTED)
                                       : (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            if (!again) break;
            pollfd writable{state->fd, POLLOUT, 0};
            ::poll(&writable, 1, 100);
        }
        // Status, size and lingering count only when all of the text left; a partial answer is
        // logged as status 0.
        if (sent == text.size()) {
            request.status = answer.status;
            request.answerBytes = answer.body.size();
            state->linger = true;
        }
        // MHD_NO in every case, so the library closes the connection after this call.
        return MHD_NO;
    }

    MHD_Result access(MHD_Connection* connection, const char* url, const char* method,
                      const char* uploadData, size_t* uploadSize, void** context) {
        // libmicrohttpd calls this once with the headers (context still null), once per uploaded
        // chunk with *uploadSize above 0, and once with size 0 when the body has ended; that last
        // call comes again after a resume.
        auto* request = static_cast<RequestState*>(*context);
        if (request == nullptr) {
            request = new RequestState;
            *context = request;
            request->call.method = method;
            request->call.path = url;
            MHD_get_connection_values(
                connection, MHD_GET_ARGUMENT_KIND,
                [](void* cls, MHD_ValueKind, const char* key, const char* value) {
                    static_cast<HttpCall*>(cls)->query.emplace_back(key ? key : "", value ? value : "");
                    return MHD_YES;
                },
                &request->call);
            // Counted on the first call only and uncounted in completed(), however the request
            // ends.
            ++inFlight;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            request->call.remoteAddress = addressText(info ? info->client_addr : nullptr);
            MHD_get_connection_values(
                connection, MHD_HEADER_KIND,
                [](void* cls, MHD_ValueKind, const char* key, const char* value) {
                    static_cast<HeaderLines*>(cls)->emplace_back(key ? key : "", value ? value : "");
                    return MHD_YES;
                },
                &request->call.headers);
            // The named headers from the list just read, not by a second look-up each.
            request->call.authorization = request->call.header(MHD_HTTP_HEADER_AUTHORIZATION).value_or("");
            request->call.contentType = request->call.header(MHD_HTTP_HEADER_CONTENT_TYPE).value_or("");
            request->call.idempotencyKey = request->call.header("Idempotency-Key").value_or("");
            request->bodyDeclared = declaresBody(request->call.headers);
            // Framing is judged before the handler sees the request, and its refusal always closes
            // the connection.
            if (const std::string problem = framingProblem(request->call.headers); !problem.empty())
                return queueEarly(connection, *request, {400, jsonError(problem), "application/json", {}}, true);
            const std::string length = request->call.header(MHD_HTTP_HEADER_CONTENT_LENGTH).value_or("");
            // admit is asked first; tooLarge only when admit let the request through.
            std::optional<HttpAnswer> refusal = handler.admit(request->call);
            // A declared length above the bound is refused before any body is read: with
            // maxBodyBytes 1000, a Content-Length of 2000 goes to tooLarge. framingProblem already
            // held the length to 18 digits, so strtoull cannot overflow; a chunked body has no
            // length here and is bounded as it arrives.
            if (!refusal && !length.empty() && std::strtoull(length.c_str(), nullptr, 10) > options.maxBodyBytes)
                refusal = handler.tooLarge(request->call);
            if (refusal) return queueEarly(connection, *request, std::move(*refusal), false);
            return MHD_YES;  // the next calls bring the body, then its end
        }
        if (*uploadSize > 0) {
            const auto elapsed = Clock::now() - request->started;
            // The deadline is checked only as chunks arrive; MHD_NO makes the library drop the
            // connection with no answer.
            if (elapsed > std::chrono::milliseconds(deadlineMs())) return MHD_NO;  // cut: past its deadline
            request->received += *uploadSize;
            // With a bound of 1000, chunks of 600 and 600 pass it at the second; the first 600
            // stored bytes are freed and the new 600 never stored.
            if (request->received > options.maxBodyBytes) {
                // Answered now, not when the caller stops sending.
                request->call.body.clear();
                request->call.body.shrink_to_fit();
                *uploadSize = 0;
                return answerAndClose(connection, *request, handler.tooLarge(request->call));
            }
            // The chunk is kept, and *uploadSize set to 0 tells the library all of it was
            // consumed.
            request->call.body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        ConnectionState* state = stateOf(connection);
        // The final call repeated after the worker's resume: the stored answer is queued and the
        // connection may be swept again.
        if (request->made) {  // resumed: the worker's answer is ready
            const HttpAnswer answer = std::move(*request->made);
            request->made.reset();
            if (state) state->busy = false;
            return queue(connection, *request, answer);
        }
        // busy is set before suspending, so the sweeper cannot cut the connection while its answer
        // is being made.
        if (state) state->busy = true;
        MHD_suspend_connection(connection);
        {
            std::lock_guard lock(workMutex);
            work.emplace_back([this, connection, request] {
                HttpAnswer answer;
                // A handler exception becomes a 500 with a generic JSON body, so the connection is
                // resumed either way.
                try {
                    answer = handler.answer(request->call);
                } catch (...) {
                    answer = {500, "{\"error\": \"the server failed; see the log\"}\n", "application/json", {}};
                }
                request->made = std::move(answer);
                // The request is the event loop's again from here on.
                MHD_resume_connection(connection);
            });
        }
        // One waiting worker is woken per queued job.
        workReady.notify_one();
        return MHD_YES;
    }

    // Returns only once workersStopping is set and the queue is empty, so jobs queued before stop
    // still run.
    void runWorker() {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(workMutex);
                workReady.wait(lock, [&] { return workersStopping || !work.empty(); });
                if (work.empty()) return;
                next = std::move(work.front());
                work.pop_front();
            }
            next();
        }
    }

    // Called by the library when a request ends, answered or not; a null context leaves nothing to
    // record.
    void completed(MHD_Connection* connection, void** context) {
        auto* request = static_cast<RequestState*>(*context);
        if (request == nullptr) return;
        *context = nullptr;
        // The idle wait counts from here, so a kept-alive connection gets a full deadline before
        // its next request.
        if (ConnectionState* state = stateOf(connection)) state->sinceMs = nowMs();
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - request->started).count();
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.1f ms", ms);
        // The path as sent, without its query and with nothing that could steer a terminal.
        std::string path = request->call.path.substr(0, 200);
        // "/a b\x1b[2J" becomes "/a?b?[2J"; bytes from 0x80 up are kept.
        for (char& c : path)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') c = '?';
        // finished runs before inFlight drops, so stop cannot move on while a handler is still
        // recording the request.
        runGuardedQuietly([&] { handler.finished(request->call, request->status); });
        --inFlight;
        // One line per request: time, method (up to 16 characters), path, status, answer bytes,
        // duration and call.caller.
        if (onAccess)
            onAccess(utcNow() + " " + request->call.method.substr(0, 16) + " " + path + " " +
                     std::to_string(request->status) + " " + std::to_string(request->answerBytes) + " B " +
                     duration + " " + request->call.caller);
        delete request;
    }

    // Runs on connection open and close under connectionsMutex, so the sweeper never walks the map
    // mid-change; the state made here is owned here and deleted on close.
    void connectionEvent(MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
        std::lock_guard lock(connectionsMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* state = new ConnectionState;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            state->fd = info ? info->connect_fd : -1;
            state->sinceMs = nowMs();
            if (state->fd >= 0) {
                const int on = 1;  // answers leave at once, not after the caller's delayed ACK
                setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            *socketContext = state;
            connections[connection] = state;
        } else {
            connections.erase(connection);
            auto* state = static_cast<ConnectionState*>(*socketContext);
            // The library closes its descriptor next; a copy keeps the socket open to linger.
            if (state && state->linger && state->fd >= 0 && !state->cut) {
                // The copy is close-on-exec and lingering owns it from then on; a failed copy just
                // means no linger.
                const int copy = ::fcntl(state->fd, F_DUPFD_CLOEXEC, 0);
                if (copy >= 0) lingering.add(copy);
            }
            delete state;
            *socketContext = nullptr;
        }
    }

    // Closes every connection whose request (or idle wait) is past the deadline. The socket is
    // shut down, not closed: the event loop sees the end and frees the connection itself.
    void sweep() {
        // The sweeper holds sweeperMutex except while it waits, so stop's flag is seen at the next
        // wake-up, within 200 ms or at once on notify.
        std::unique_lock wait(sweeperMutex);
        while (!stopping) {
            sweeperWake.wait_for(wait, std::chrono::milliseconds(200));
            // With a 30 s deadline, a connection whose sinceMs is more than 30000 ms old is cut.
            const int64_t limit = nowMs() - deadlineMs();
            std::lock_guard lock(connectionsMutex);
            std::map<int, int> fdUses;
            // A descriptor number held by more than one entry is left alone.
            for (const auto& [connection, state] : connections) ++fdUses[state->fd];
            for (const auto& [connection, state] : connections) {
                if (state->cut || state->busy || state->sinceMs > limit || state->fd < 0 || fdUses[state->fd] > 1)
                    continue;
                state->cut = true;
                ::shutdown(state->fd, SHUT_RDWR);
            }
        }
    }
};

HttpService::HttpService(HttpServiceOptions options, HttpRequestHandler& handler,
                         std::function<void(const std::string&)> onAccess)
    : impl_(std::make_unique<Impl>(std::move(options), handler, std::move(onAccess))) {}

// Destroying the service stops it; stop returns at once when it was never started.
HttpService::~HttpService() {
    stop();
}

namespace {

int listeningSocket(const std::string& host, int port, int& boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | (host == "localhost" ? 0 : AI_NUMERICHOST);
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string where = host + ":" + service;
    if (const int failed = getaddrinfo(host == "localhost" ? "127.0.0.1" : host.c_str(), service.c_str(), &hints, &found);
        failed != 0)
        raiseFailure(errnum::InvalidCall, "cannot listen on " + where + ": " + gai_strerror(failed) +
                                              " (give a numeric address such as 127.0.0.1 or 0.0.0.0)");
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        raiseFailure(errnum::PermissionDenied, "cannot listen on " + where + ": " + errnoText(errno));
    }
    // SO_REUSEADDR lets a restart bind while old connections linger; on Linux it never lets two
    // processes listen on one port (SO_REUSEPORT would, and is not set).
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int bound = ::bind(fd, found->ai_addr, found->ai_addrlen);
    // errno is saved before freeaddrinfo, which may change it.
    const int bindError = errno;
    freeaddrinfo(found);
    // A bind or listen failure closes the socket; an address in use gets its own message.
    if (bound != 0 || ::listen(fd, 256) != 0) {
        const int error = bound != 0 ? bindError : errno;
        ::close(fd);
        if (error == EADDRINUSE)
            raiseFailure(errnum::PermissionDenied, "port " + service + " on " + host +
                                                       " is already in use by another program");
        raiseFailure(errnum::PermissionDenied, "cannot listen on " + where + ": " + errnoText(error));
    }
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // Read back from the socket, so a requested port 0 reports the port the system chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    boundPort = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

}  // namespace

void HttpService::start() {
    Impl& impl = *impl_;
    const int fd = listeningSocket(impl.options.host, impl.options.port, impl.port);
    // Capture-free lambdas convert to the plain function pointers the library takes; cls brings
    // back the Impl.
    const auto access = [](void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char* uploadData, size_t* uploadSize, void** context) {
        return static_cast<Impl*>(cls)->access(connection, url, method, uploadData, uploadSize, context);
    };
    const MHD_RequestCompletedCallback completed = [](void* cls, MHD_Connection* connection, void** context,
                                                      MHD_RequestTerminationCode) {
        static_cast<Impl*>(cls)->completed(connection, context);
    };
    const MHD_NotifyConnectionCallback notify = [](void* cls, MHD_Connection* connection, void** socketContext,
                                                   MHD_ConnectionNotificationCode code) {
        static_cast<Impl*>(cls)->connectionEvent(connection, socketContext, code);
    };
    // The library's idle time-out in whole seconds, rounded up: 2.5 s gives 3, while 30 gives 30
    // because 30.999 truncates.
    const unsigned idleSeconds = static_cast<unsigned>(impl.options.requestDeadlineSeconds + 0.999);
    // Counts given as 0 are raised to 1; each connection gets 64 KiB of library memory.
    std::vector<MHD_OptionItem> settings{
        {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, impl.options.threads), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, std::max(1u, impl.options.maxConnections), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(1u, impl.options.maxConnectionsPerAddress), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, std::max(1u, idleSeconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 64 * 1024, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(completed), &impl},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(notify), &impl},
    };
    // MHD_ALLOW_SUSPEND_RESUME lets access() suspend connections for the workers, and MHD_USE_ITC
    // lets a worker's resume wake the event loop.
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME;
    if (impl.options.tls.enabled()) {
        flags |= MHD_USE_TLS;
        settings.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, impl.options.tls.certificatePem.data()});
        settings.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, impl.options.tls.keyPem.data()});
        settings.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
    }
    settings.push_back({MHD_OPTION_END, 0, nullptr});
    // Started before the daemon, since the first connection may already close with linger; a
    // failed start closes the socket and stops them again.
    impl.lingering.start();
    impl.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, access, &impl, MHD_OPTION_ARRAY, settings.data(),
                                   MHD_OPTION_END);
    if (impl.daemon == nullptr) {
        ::close(fd);
        impl.lingering.stop();
        raiseFailure(errnum::PermissionDenied,
                     "cannot serve on " + impl.options.host + ":" + std::to_string(impl.port) +
                         (impl.options.tls.enabled()
                              ? ": the HTTPS server did not start (is the key the certificate's, both in PEM?)"
                              : ": the HTTP server did not start"));
    }
    impl.stopping = false;
    // Sweeper and workers start only once the daemon runs; there are as many workers as event
    // threads, at least one.
    impl.sweeper = std::thread([&impl] { impl.sweep(); });
    impl.workersStopping = false;
    for (unsigned i = 0; i < std::max(1u, impl.options.threads); ++i)
        impl.workers.emplace_back([&impl] { impl.runWorker(); });
}

// The bound port, known once start has listened.
int HttpService::port() const {
    return impl_->port;
}

void HttpService::stop() {
    Impl& impl = *impl_;
    // Does nothing before start or after a stop.
    if (impl.daemon == nullptr) return;
    {
        std::lock_guard lock(impl.sweeperMutex);
        impl.stopping = true;
    }
    impl.sweeperWake.notify_all();
    // The sweeper stops first, so no connection is cut while the remaining requests finish.
    impl.sweeper.join();
    // No new connections; the requests that have begun are answered before the rest are closed.
    const MHD_socket listening = MHD_quiesce_daemon(impl.daemon);
    // The quiesce hands the listening socket back to the caller, so it is closed here.
    if (listening != MHD_INVALID_SOCKET) ::close(listening);
    // A 30 s deadline waits at most 35 s; requests still open then are closed with the daemon.
    const auto giveUp = Clock::now() + std::chrono::milliseconds(impl.deadlineMs() + 5000);
    while (impl.inFlight > 0 && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Every answer being made is finished (and its connection resumed) before the daemon stops.
    {
        std::lock_guard lock(impl.workMutex);
        impl.workersStopping = true;
    }
    impl.workReady.notify_all();
    for (std::thread& worker : impl.workers) worker.join();
    impl.workers.clear();
    MHD_stop_daemon(impl.daemon);
    impl.daemon = nullptr;
    // Lingering stops last, after the daemon's final closes may have handed it sockets.
    impl.lingering.stop();
}

}  // namespace qel
