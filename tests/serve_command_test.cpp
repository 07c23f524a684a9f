// `qelorder serve` as operators run it, against the built command on loopback: it holds under
// many slow callers, answers a chunked body without a token before reading it, refuses a port
// that is taken and writes an access line per request; `qelorder token` manages the tokens.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/net/http_client.h"
#include "requisition/requisition_document.h"
#include "tests/support/ftp_server.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ServeCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run("init --sample").code, 0);
        ASSERT_EQ(run("token allow --partner 3 http://127.0.0.1:18080/cobalt/").code, 0);
        port_ = std::stoi(test::closedLoopbackPort());
    }
    void TearDown() override {
        for (auto& process : background_) {
            process->signal(SIGTERM);
            process->wait();
        }
    }
    test::ProcessResult run(const std::string& arguments, const std::string& environment = "") {
        return test::runQelorder("--home '" + home_.path() + "' " + arguments, environment);
    }
    // `qelorder serve` in the background, its output in <home>/serve.out; waits until it listens.
    test::BackgroundProcess& serve(std::vector<std::string> arguments, const std::string& token = "") {
        arguments.insert(arguments.begin(), {"serve", "--port", std::to_string(port_)});
        // Only the token given here: none from the environment the tests run in.
        test::StartOptions options = test::StartOptions()
                                         .set("ASAN_OPTIONS=detect_leaks=0")
                                         .unset("QEL_SERVE_TOKEN")
                                         .unset("QEL_DATABASE")
                                         .unset("QEL_HOME")
                                         .output(home_.path() + "/serve.out");
        if (!token.empty()) options.set("QEL_SERVE_TOKEN=" + token);
        background_.push_back(
            std::make_unique<test::BackgroundProcess>(test::qelorderCommand(home_.path(), arguments), options));
        EXPECT_TRUE(background_.back()->started());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int fd = connectTo(port_);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return *background_.back();
    }
    HttpResponse post(const std::string& body, const std::string& token = "") {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port_) + "/requisitions";
        request.method = "POST";
        request.body = body;
        request.headers["Content-Type"] = "text/xml";
        if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
        request.deadlineSeconds = 20;
        return HttpClient().send(request);
    }

    test::TempDir home_;
    int port_ = 0;
    std::vector<std::unique_ptr<test::BackgroundProcess>> background_;
};

// 200 callers that open a connection and send half a header line, then nothing: the server
// still answers a normal post (each slow caller holds a socket, not a thread).
TEST_F(ServeCommandTest, ManySlowCallersDoNotStopTheOthers) {
    serve({"--max-connections-per-address", "1000"});  // all of them from 127.0.0.1
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0) << i;
        const std::string partial = "POST /requisitions HTTP/1.1\r\nHost: 127.0.0";
        ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
        slow.push_back(fd);
    }
    const HttpResponse response = post(requisitionDocument({RequisitionEntry{}}));
    EXPECT_EQ(response.status, 200) << response.failureText << response.body;
    for (const int fd : slow) ::close(fd);
}

// A chunked body without a token is answered 401 from its headers alone and the connection
// closed: the server does not read the body on.
TEST_F(ServeCommandTest, AChunkedBodyWithoutATokenIsRefusedBeforeItIsRead) {
    serve({}, "the-token");
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    const std::string head =
        "POST /requisitions HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    std::string answer;
    char buffer[4096];
    // Keeps sending while it reads: the answer comes although the body never ends.
    for (int i = 0; i < 200 && answer.find("\r\n\r\n") == std::string::npos; ++i) {
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) answer.append(buffer, got);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (ssize_t got; answer.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, got);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer.substr(0, 200);
}

TEST_F(ServeCommandTest, ATakenPortIsRefusedAndEveryRequestHasAnAccessLine) {
    const test::ProcessResult made = run("token add --scope requisition --partner 3");
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string token = made.out.substr(0, made.out.find('\n'));
    ASSERT_EQ(token.rfind("qel_", 0), 0u) << made.out;
    test::BackgroundProcess& server = serve({});

    const test::ProcessResult second = run("serve --port " + std::to_string(port_));
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("port " + std::to_string(port_) + " on 127.0.0.1 is already in use"),
              std::string::npos)
        << second.err;

    EXPECT_EQ(post(requisitionDocument({RequisitionEntry{}}), token).status, 200);
    EXPECT_EQ(post("<x/>", "not-" + token).status, 401);
    HttpRequest wrongMethod;
    wrongMethod.url = "http://127.0.0.1:" + std::to_string(port_) + "/requisitions";
    const HttpResponse refused = HttpClient().send(wrongMethod);
    EXPECT_EQ(refused.status, 405);

    server.signal(SIGTERM);
    server.wait();
    // The access lines have a file of their own; the shop's log keeps the events about orders.
    const std::string access = test::readFile(home_.path() + "/log/access.log");
    EXPECT_NE(access.find(" POST /requisitions 200 "), std::string::npos) << access;
    EXPECT_NE(access.find("partner 3"), std::string::npos) << access;
    EXPECT_NE(access.find(" POST /requisitions 401 "), std::string::npos) << access;
    EXPECT_NE(access.find(" GET /requisitions 405 "), std::string::npos) << access;
    const std::string output = test::readFile(home_.path() + "/serve.out");
    const std::string log = test::readFile(home_.path() + "/log/qelorder.log");
    for (const std::string& text : {output, log}) EXPECT_EQ(text.find(" /requisitions 200 "), std::string::npos) << text;
    EXPECT_NE(log.find("saved as order(s)"), std::string::npos) << log;  // the order events stay
    for (const std::string& text : {access, output, log}) EXPECT_EQ(text.find(token.substr(12)), std::string::npos);
}

// With `--access-log -` the access lines go to standard output (for the journal); a file that
// cannot be written stops serve before it listens.
TEST_F(ServeCommandTest, AccessLinesGoToStandardOutputOrRefuseAFileThatCannotBeWritten) {
    std::filesystem::remove(home_.path() + "/log/access.log");
    test::BackgroundProcess& server = serve({"--access-log", "-"});
    const std::string line = " POST /requisitions " + std::to_string(post("<x/>").status) + " ";
    server.signal(SIGTERM);
    server.wait();
    const std::string output = test::readFile(home_.path() + "/serve.out");
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(home_.path() + "/log/access.log"));
    EXPECT_EQ(test::readFile(home_.path() + "/log/qelorder.log").find(line), std::string::npos);

    const test::ProcessResult refused =
        run("serve --port " + std::to_string(port_) + " --access-log '" + home_.path() + "/config'");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("Cannot open the access log " + home_.path() + "/config: Is a directory"),
              std::string::npos)
        << refused.err;
}

TEST_F(ServeCommandTest, TokensAreMadeListedAndRemoved) {
    const test::ProcessResult made = run("token add --scope operator");
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string token = made.out.substr(0, made.out.find('\n'));
    const std::string id = token.substr(4, 8);
    EXPECT_EQ(run("token add --scope requisition").code, 2);  // which partner?
    EXPECT_NE(run("token add --scope root --partner 3").code, 0);

    const test::ProcessResult listed = run("token list");
    EXPECT_NE(listed.out.find("token " + id + "  operator  partner -"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("allowed  partner 3  http://127.0.0.1:18080/cobalt/"), std::string::npos);
    EXPECT_EQ(listed.out.find(token), std::string::npos);
    const std::string file = home_.path() + "/config/access-tokens";
    EXPECT_EQ(test::readFile(file).find(token), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(run("token remove " + id).code, 0);
    EXPECT_EQ(run("token remove " + id).code, 1);
    EXPECT_EQ(run("token list").out.find(id), std::string::npos);
    EXPECT_NE(run("token allow --partner 3 ftp://x/").code, 0);
}

}  // namespace
}  // namespace qel
