// A real HTTP server on loopback for tests (cpp-httplib): a test scripts its answers per path
// (status, body, a delay, no answer at all) and reads the requests it received.
//
// Rules:
// - It listens on 127.0.0.1 on a free port from construction to destruction.
// - A path without a scripted answer gets 200 with an empty body. Queued answers (queue())
//   are used once each, in order, before the standing answer of the path (answer()).
// - "No answer" holds the connection open without a byte until the server stops, so a client's
//   deadline is what ends the request. An endless answer sends its body without end until the
//   client goes away or the server stops.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    double delaySeconds = 0;  // waits this long before answering
    bool noAnswer = false;    // never answers
    bool endless = false;     // answers `body` (or "x") over and over, chunked, never ending
    double pauseSeconds = 0;  // an endless answer: the pause after each piece (a trickle)

    static HttpAnswer silent() {
        HttpAnswer answer;
        answer.noAnswer = true;
        return answer;
    }
    static HttpAnswer endlessBody() {
        HttpAnswer answer;
        answer.endless = true;
        return answer;
    }
    // One byte, then a pause, without end.
    static HttpAnswer trickle(double pauseSeconds) {
        HttpAnswer answer = endlessBody();
        answer.pauseSeconds = pauseSeconds;
        return answer;
    }
};

struct HttpReceived {
    std::string method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    // Form fields of an application/x-www-form-urlencoded body, decoded.
    std::map<std::string, std::string> form;
};

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path = "/") const;

    void answer(const std::string& path, HttpAnswer standing);
    void queue(const std::string& path, HttpAnswer once);

    std::vector<HttpReceived> received() const;
    size_t receivedCount() const;
    void clearReceived();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace qel::test
