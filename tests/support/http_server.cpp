/*
 * Runs a cpp-httplib server on its own thread, and each request's answer comes from what the test
 * scripted. Impl's mutex guards the scripted answers, the request log and the stopped flag, which
 * the handler threads and the test thread share. A handler first logs the request, then picks an
 * answer. Delays and silences wait on the `stopping` condition variable, so the destructor can set
 * `stopped`, wake every waiting handler, stop the server and join the thread.
 */
#include "tests/support/http_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace qel::test {

struct HttpTestServer::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::map<std::string, HttpAnswer> standing;
    std::map<std::string, std::deque<HttpAnswer>> queued;
    std::vector<HttpReceived> received;

    // Takes the lock so that the chunk provider, which runs without `mutex` held, can read the
    // flag.
    bool isStopped() {
        std::lock_guard lock(mutex);
        return stopped;
    }

    // Looks the path up exactly as request.path gives it. The front of the queue comes first, then
    // the standing answer, and otherwise a default HttpAnswer, which is 200 with an empty body.
    HttpAnswer answerFor(const std::string& path) {
        std::lock_guard lock(mutex);
        auto queue = queued.find(path);
        if (queue != queued.end() && !queue->second.empty()) {
            HttpAnswer next = queue->second.front();
            queue->second.pop_front();
            return next;
        }
        auto found = standing.find(path);
        return found == standing.end() ? HttpAnswer{} : found->second;
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        // Names are lower-cased so that tests can find them whatever case the client used; when a
        // name is repeated, the last value wins.
        HttpReceived entry{request.method, request.path, request.body, {}, {}};
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            entry.headers[lower] = value;
        }
        // httplib decodes a urlencoded body into params, together with the query string's.
        for (const auto& [name, value] : request.params) entry.form[name] = value;
        {
            // Logged before any wait, so a request held by a silent or delayed answer still shows
            // in received().
            std::lock_guard lock(mutex);
            received.push_back(std::move(entry));
        }
        const HttpAnswer answer = answerFor(request.path);
        // The waits below let go of the mutex, so other requests and the test's own calls can go
        // on meanwhile.
        std::unique_lock lock(mutex);
        if (answer.noAnswer) {
            // Waits only for the destructor; the 503 is set just to end the handler.
            stopping.wait(lock, [&] { return stopped; });
            response.status = 503;
            return;
        }
        if (answer.delaySeconds > 0) {
            // The delay ends early once the server is stopping.
            stopping.wait_for(lock, std::chrono::duration<double>(answer.delaySeconds),
                              [&] { return stopped; });
        }
        response.status = answer.status;
        if (answer.endless) {
            lock.unlock();
            std::string piece = answer.body.empty() ? std::string("x") : answer.body;
            while (answer.pauseSeconds == 0 && piece.size() < 64 * 1024) piece += piece;
            const double pause = answer.pauseSeconds;
            // httplib calls the provider again and again; returning false, or a write that fails
            // after the client has gone, ends the response.
            response.set_chunked_content_provider(
                answer.contentType, [this, piece, pause](size_t, httplib::DataSink& sink) {
                    if (pause > 0) {
                        std::unique_lock wait(mutex);
                        stopping.wait_for(wait, std::chrono::duration<double>(pause), [&] { return stopped; });
                    }
                    if (isStopped()) return false;
                    return sink.write(piece.data(), piece.size());
                });
            return;
        }
        response.set_content(answer.body, answer.contentType.c_str());
    }
};

// Every path goes to one handler, through the ".*" pattern on each of the four methods.
HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        impl_->handle(request, response);
    };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Delete(".*", handler);
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the HTTP test server found no free port on 127.0.0.1");
    // listen_after_bind uses the socket bound just before, so port_ is known before the thread
    // starts.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() only reaches a server that is already listening, so wait for that.
    for (int k = 0; k < 5000 && !impl_->server.is_running(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Handlers are woken before server.stop() so that held connections let go, and only then is the
// thread joined.
HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
    }
    impl_->stopping.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::answer(const std::string& path, HttpAnswer standing) {
    std::lock_guard lock(impl_->mutex);
    impl_->standing[path] = std::move(standing);
}

void HttpTestServer::queue(const std::string& path, HttpAnswer once) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[path].push_back(std::move(once));
}

std::vector<HttpReceived> HttpTestServer::received() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can read it while new requests are being logged.
    return impl_->received;
}

size_t HttpTestServer::receivedCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}

void HttpTestServer::clearReceived() {
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
}

}  // namespace qel::test
