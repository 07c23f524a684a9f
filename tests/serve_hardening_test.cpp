// `qelorder serve` under an attacker's traffic, through real HTTP against the built command on a
// sample shop: ambiguous framing (request smuggling), answers that leave before the body was
// read, forged calls from web pages (Host, Origin, Sec-Fetch-Site), the API without a token, a
// guesser sharing the partner's address, one address holding many connections, HTTPS, and plain
// HTTP on a network address only when asked.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "requisition/requisition_document.h"
#include "tests/support/ftp_server.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection to serve that sends exactly the bytes given, from the source address given.
class Socket {
public:
    Socket(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    // Whether every byte went out (false on a reset or a broken pipe).
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes; `closed` tells whether it did (rather than going quiet
    // for 10 s).
    std::string receiveAll(bool* closed = nullptr) {
        std::string text;
        char buffer[8192];
        ssize_t got = 0;
        while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) text.append(buffer, got);
        if (closed) *closed = got == 0 || (got < 0 && errno == ECONNRESET);
        return text;
    }
    // Whether the server has closed the connection (within the wait).
    bool closedByServer(int waitMs) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, waitMs) <= 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

int statusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class ServeHardeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run("init --sample").code, 0);
        port_ = std::stoi(test::closedLoopbackPort());
    }
    void TearDown() override {
        for (auto& process : background_) {
            process->signal(SIGTERM);
            process->wait();
        }
    }
    test::ProcessResult run(const std::string& arguments) {
        return test::runQelorder("--home '" + home_.path() + "' " + arguments);
    }
    std::string token(const std::string& scope) {
        const test::ProcessResult made = run("token add --scope " + scope);
        EXPECT_EQ(made.code, 0) << made.err;
        return made.out.substr(0, made.out.find('\n'));
    }
    // `qelorder serve` in the background, its output in <home>/serve.out; waits until it listens.
    void serve(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"serve", "--port", std::to_string(port_)});
        background_.push_back(std::make_unique<test::BackgroundProcess>(
            test::qelorderCommand(home_.path(), arguments), test::StartOptions()
                                                                .set("ASAN_OPTIONS=detect_leaks=0")
                                                                .unset("QEL_SERVE_TOKEN")
                                                                .unset("QEL_DATABASE")
                                                                .unset("QEL_HOME")
                                                                .output(home_.path() + "/serve.out")));
        ASSERT_TRUE(background_.back()->started());
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (test::readFile(home_.path() + "/serve.out").find("listening on") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "serve did not start: " << test::readFile(home_.path() + "/serve.out");
    }
    // One request on a connection of its own; the whole answer until the server closes.
    std::string exchange(const std::string& request, bool* closed = nullptr) {
        Socket socket(port_);
        EXPECT_TRUE(socket.connected());
        socket.send(request);
        return socket.receiveAll(closed);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    int orders() {
        return std::stoi(
            test::runShell("sqlite3 '" + home_.path() + "/shop.db' 'SELECT COUNT(*) FROM ORDERHEADER'").out);
    }

    test::TempDir home_;
    int port_ = 0;
    std::vector<std::unique_ptr<test::BackgroundProcess>> background_;
};

// Each request hides a second one in what a lenient parser would take for its body. serve
// answers 400 and closes the connection: the hidden request never runs.
TEST_F(ServeHardeningTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
    token("operator");
    serve({});
    const std::string hidden = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string chunkedEnd = "0\r\n\r\n";
    const struct {
        const char* what;
        std::string headers;
    } cases[] = {
        {"length and chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
        {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"},
        {"two different lengths", "Content-Length: 5\r\nContent-Length: 0\r\n"},
        {"two equal lengths", "Content-Length: 0\r\nContent-Length: 0\r\n"},
        {"a length that is not a number", "Content-Length: 0x5\r\n"},
        {"a signed length", "Content-Length: +0\r\n"},
        {"a tab before chunked, with a length", "Content-Length: 5\r\nTransfer-Encoding:\tchunked\r\n"},
        {"CHUNKED", "Transfer-Encoding: CHUNKED\r\n"},
        {"two codings", "Transfer-Encoding: gzip, chunked\r\n"},
        {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
        {"an unknown coding", "Transfer-Encoding: identity\r\n"},
        {"two Host lines", "Host: 127.0.0.1\r\n"},
    };
    for (const auto& c : cases) {
        bool closed = false;
        const std::string answer = exchange("POST /requisitions HTTP/1.1\r\nHost: " + host() + "\r\n" +
                                                c.headers + "\r\n" + chunkedEnd + hidden,
                                            &closed);
        EXPECT_EQ(statusOf(answer), 400) << c.what << ": " << answer.substr(0, 200);
        // (libmicrohttpd answers a length that is not a number itself, and writes its 400 twice.)
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos)
            << c.what << ": the hidden request ran: " << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_TRUE(closed) << c.what;
    }
    // A request framed plainly keeps its connection for the next one.
    const std::string kept = exchange("GET /health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n" +
                                      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(occurrences(kept, "HTTP/1.1 200"), 2u) << kept;
}

// Answers that leave before the body is read (413 for a declared length above --max-bytes, 401
// without a token) reach a client that goes on sending its whole body: it reads the answer, it
// does not get a broken pipe.
TEST_F(ServeHardeningTest, AnEarlyAnswerReachesAClientThatSendsItsWholeBody) {
    const std::string partner = token("requisition --partner 3");
    serve({});
    const struct {
        size_t bytes;
        std::string authorization;
        int status;
    } cases[] = {
        {2 * 1024 * 1024, "Authorization: Bearer " + partner + "\r\n", 413},
        {900 * 1024, "", 401},
        {900 * 1024, "Authorization: Bearer qel_wrong\r\n", 401},
    };
    const std::string piece(50'000, 'x');
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            Socket socket(port_);
            ASSERT_TRUE(socket.connected());
            bool sent = socket.send(
                "POST /requisitions HTTP/1.1\r\nHost: " + host() + "\r\n" + c.authorization +
                "Content-Type: text/xml\r\nContent-Length: " + std::to_string(c.bytes) + "\r\n\r\n");
            // A common client: writes the whole body at its own pace, then reads.
            for (size_t left = c.bytes; sent && left > 0; left -= std::min(left, piece.size())) {
                sent = socket.send(piece.substr(0, std::min(left, piece.size())));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            EXPECT_TRUE(sent) << c.status << ": broken pipe while sending the body";
            const std::string answer = socket.receiveAll();
            EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
        }
    }
}

// A chunked body has no length to judge up front: it is answered 413 as soon as it passes
// --max-bytes, not when the caller stops sending.
TEST_F(ServeHardeningTest, AChunkedBodyOverTheBoundIsAnsweredAtOnce) {
    const std::string partner = token("requisition --partner 3");
    serve({"--max-bytes", "65536"});
    Socket socket(port_);
    ASSERT_TRUE(socket.connected());
    ASSERT_TRUE(socket.send("POST /requisitions HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                            partner + "\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
    size_t sent = 0;
    std::string answer;
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (answer.find("\r\n\r\n") == std::string::npos && Clock::now() < giveUp) {
        if (::send(socket.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
            sent += chunk.size();
        char buffer[4096];
        const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) answer.append(buffer, got);
        if (got == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(statusOf(answer), 413) << answer.substr(0, 200);
    EXPECT_LT(sent, 1024u * 1024u) << "the answer came only after " << sent << " bytes";
}

// A web page in the operator's browser reaching serve on loopback: a foreign Host (a name
// re-pointed at 127.0.0.1), a foreign Origin, a cross-site fetch are refused; serve's own names
// pass, and no answer carries a CORS header.
TEST_F(ServeHardeningTest, CallsFromOtherSitesAreRefused) {
    serve({"--server-name", "shop.example", "--server-name", "orders.example"});  // no token: loopback only
    const std::string port = std::to_string(port_);
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {"Host: evil.example\r\n", 403},
        {"Host: evil.example:" + port + "\r\n", 403},
        {"Host: 127.0.0.1.evil.example\r\n", 403},
        {"Host: " + host() + "\r\nOrigin: http://evil.example\r\n", 403},
        {"Host: " + host() + "\r\nOrigin: null\r\n", 403},
        {"Host: " + host() + "\r\nOrigin: http://127.0.0.1:1\r\n", 403},
        {"Host: " + host() + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
        {"Host: " + host() + "\r\nOrigin: http://" + host() + "\r\n", 200},
        {"Host: " + host() + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
        {"Host: localhost:" + port + "\r\n", 200},
        {"Host: 127.0.0.1\r\n", 200},
        {"Host: [::1]:" + port + "\r\n", 200},
        {"Host: shop.example\r\n", 200},
        {"Host: ORDERS.example.:" + port + "\r\n", 200},
    };
    for (const auto& c : cases) {
        const std::string answer =
            exchange("GET /health HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n");
        EXPECT_EQ(statusOf(answer), c.status) << c.headers << answer.substr(0, 300);
        EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
    }
    // The form post a page can make without asking (text/plain, no preflight) saves nothing.
    const int before = orders();
    const std::string document = requisitionDocument({RequisitionEntry{}});
    const std::string forged = exchange("POST /requisitions HTTP/1.1\r\nHost: " + host() +
                                        "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n"
                                        "Content-Length: " +
                                        std::to_string(document.size()) + "\r\n\r\n" + document);
    EXPECT_EQ(statusOf(forged), 403) << forged.substr(0, 300);
    EXPECT_EQ(orders(), before);
}

// Without any token, loopback keeps requisitions, health and metrics; the API (money, orders)
// needs a token there too. The OpenAPI document stays open.
TEST_F(ServeHardeningTest, TheApiNeedsATokenEvenOnLoopback) {
    serve({});
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"GET /api/v1/orders/W1001", 401},
        {"GET /api/v1/orders", 401},
        {"POST /api/v1/payments/1/refund", 401},
        {"POST /api/v1/orders/W1001/authorize", 401},
        {"GET /health", 200},
        {"GET /metrics", 200},
        {"GET /api/v1/openapi.json", 200},
    };
    for (const auto& c : cases) {
        const std::string answer = exchange(c.request + " HTTP/1.1\r\nHost: " + host() +
                                            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                            "Connection: close\r\n\r\n{}");
        EXPECT_EQ(statusOf(answer), c.status) << c.request << ": " << answer.substr(0, 300);
    }
    const std::string document = requisitionDocument({RequisitionEntry{}});
    const std::string posted =
        exchange("POST /requisitions HTTP/1.1\r\nHost: " + host() +
                 "\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                 std::to_string(document.size()) + "\r\n\r\n" + document);
    EXPECT_EQ(statusOf(posted), 200) << posted.substr(0, 300);
}

// An outsider guessing tokens from the partner's address (a proxy, a NAT, loopback) is slowed
// down; the partner's right token is never refused, and the log hears of the guesses in one
// line, not forty.
TEST_F(ServeHardeningTest, AGuesserDoesNotLockOutTheRightToken) {
    const std::string partner = token("requisition --partner 3");
    serve({});
    const std::string document = requisitionDocument({RequisitionEntry{}});
    const auto post = [&](const std::string& presented) {
        return statusOf(exchange("POST /requisitions HTTP/1.1\r\nHost: " + host() +
                                 "\r\nAuthorization: Bearer " + presented +
                                 "\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(document.size()) + "\r\n\r\n" + document));
    };
    int locked = 0, passed = 0;
    for (int guess = 0; guess < 40; ++guess) {
        const int wrong = post("qel_guess" + std::to_string(guess));
        EXPECT_TRUE(wrong == 401 || wrong == 429) << wrong;
        locked += wrong == 429;
        passed += post(partner) == 200;  // the first saves the order, the others are duplicates
    }
    EXPECT_GT(locked, 20);
    EXPECT_EQ(passed, 40);
    const std::string log = test::readFile(home_.path() + "/log/qelorder.log");
    EXPECT_LE(occurrences(log, "a token that is not valid"), 2u);
    EXPECT_EQ(log.find("qel_guess"), std::string::npos);
}

// One address holding connections takes at most --max-connections-per-address of them (64 by
// default): a caller from another address is still answered although the total would be full.
TEST_F(ServeHardeningTest, OneAddressCannotTakeEveryConnection) {
    serve({"--max-connections", "100"});
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 100; ++i) {
        held.push_back(std::make_unique<Socket>(port_, "127.0.0.1"));
        if (held.back()->connected()) held.back()->send("GET /health HTTP/1.1\r\nHo");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int open = 0;
    for (auto& socket : held) open += socket->connected() && !socket->closedByServer(0);
    EXPECT_LE(open, 64);
    EXPECT_GE(open, 60);

    Socket other(port_, "127.0.0.2");
    ASSERT_TRUE(other.connected());
    other.send("GET /health HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(other.receiveAll()), 200);
}

// HTTPS of serve's own: a certificate made here, TLS 1.2 and 1.3 answered with the certificate
// verified, TLS 1.1 refused in the handshake; a key others may read, or plain HTTP on a
// network address, refuses to start.
TEST_F(ServeHardeningTest, ServesHttpsAndRefusesUnsafeSettings) {
    const std::string cert = home_.path() + "/cert.pem", key = home_.path() + "/key.pem";
    const test::ProcessResult made = test::runShell(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
        "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null");
    ASSERT_EQ(made.code, 0);
    ::chmod(key.c_str(), 0644);
    const std::string operatorToken = token("operator");
    const test::ProcessResult exposed =
        run("serve --port " + std::to_string(port_) + " --tls-cert '" + cert + "' --tls-key '" + key + "'");
    EXPECT_EQ(exposed.code, 1);
    EXPECT_NE(exposed.err.find("chmod 600 " + key), std::string::npos) << exposed.err;
    const test::ProcessResult plain = run("serve --host 0.0.0.0 --port " + std::to_string(port_));
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE(plain.err.find("refusing to serve plain HTTP on 0.0.0.0"), std::string::npos) << plain.err;

    ::chmod(key.c_str(), 0600);
    serve({"--tls-cert", cert, "--tls-key", key});
    EXPECT_NE(test::readFile(home_.path() + "/serve.out").find("listening on https://127.0.0.1:"),
              std::string::npos);

    const auto get = [&](long version, long& status) {
        CURL* curl = curl_easy_init();
        const std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/orders/W1001";
        curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + operatorToken).c_str());
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CAINFO, cert.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, version);
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST,
                         "DEFAULT:@SECLEVEL=0");  // lets this client offer TLS 1.1
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
                static_cast<std::string*>(out)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode result = curl_easy_perform(curl);
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return result;
    };
    long status = 0;
    EXPECT_EQ(get(long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2}, status), CURLE_OK);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(get(CURL_SSLVERSION_TLSv1_3, status), CURLE_OK);
    EXPECT_EQ(status, 200);
    EXPECT_NE(get(long{CURL_SSLVERSION_TLSv1_1} | long{CURL_SSLVERSION_MAX_TLSv1_1}, status), CURLE_OK);
    EXPECT_EQ(status, 0);
}

// --plain-http lets serve listen on a network address (behind a TLS-terminating proxy); the
// address is then one of its names, and a foreign Host is still refused. Run in a network
// namespace of its own, where 10.9.9.9 is a local address.
TEST_F(ServeHardeningTest, PlainHttpOnANetworkAddressOnlyWhenAsked) {
    if (test::runShell("unshare -n true").code != 0) GTEST_SKIP() << "no network namespace here";
    const std::string script =
        "ip link set lo up && ip addr add 10.9.9.9/32 dev lo || exit 1\n"
        "env -u QEL_DATABASE -u QEL_HOME QEL_SERVE_TOKEN=t ASAN_OPTIONS=detect_leaks=0 '" +
        test::qelorderProgram() + "' --home '" + home_.path() +
        "' serve --host 10.9.9.9 --port 8088 --plain-http >'" + home_.path() +
        "/plain.out' 2>&1 &\n"
        "pid=$!\n"
        "for i in $(seq 100); do curl -s -o /dev/null http://10.9.9.9:8088/health && break; sleep 0.1; done\n"
        "curl -s -o /dev/null -w '%{http_code} ' http://10.9.9.9:8088/health\n"
        "curl -s -o /dev/null -w '%{http_code}' -H 'Host: evil.example' http://10.9.9.9:8088/health\n"
        "kill -TERM $pid; wait $pid\n";
    std::ofstream(home_.path() + "/plain.sh") << script;
    const test::ProcessResult result = test::runShell("unshare -n sh '" + home_.path() + "/plain.sh'");
    EXPECT_EQ(result.out, "200 403") << test::readFile(home_.path() + "/plain.out");
    EXPECT_NE(test::readFile(home_.path() + "/plain.out").find("listening on http://10.9.9.9:8088/"),
              std::string::npos);
}

}  // namespace
}  // namespace qel
