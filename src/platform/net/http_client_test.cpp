#include "platform/net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ftp_server.h"
#include "tests/support/http_server.h"

namespace qel {
namespace {

using test::HttpAnswer;
using test::HttpTestServer;

TEST(HttpClientTest, PostsAFormAndReadsTheAnswer) {
    HttpTestServer server;
    server.answer("/ics", {200, "ics_rcode=1\nrequest_id=42\n", "text/plain"});
    HttpClient client;
    HttpResponse response = client.postForm(server.url("/ics"), "a=1&b=x%20y", 5);
    ASSERT_TRUE(response.isSuccess()) << response.problem();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ics_rcode=1\nrequest_id=42\n");
    EXPECT_EQ(response.headers["content-type"], "text/plain");
    ASSERT_EQ(server.receivedCount(), 1u);
    const auto request = server.received().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.form.at("b"), "x y");
}

TEST(HttpClientTest, AnAnswerOutside2xxIsAnAnswerButNoSuccess) {
    HttpTestServer server;
    server.answer("/", {500, "<h1>Internal Server Error</h1>"});
    HttpResponse response = HttpClient().get(server.url("/"), 5);
    EXPECT_TRUE(response.answered());
    EXPECT_FALSE(response.isSuccess());
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.problem(), "HTTP 500");
}

TEST(HttpClientTest, ASilentServerEndsAtTheDeadline) {
    HttpTestServer server;
    server.answer("/", HttpAnswer::silent());
    HttpResponse response = HttpClient().get(server.url("/"), 0.5);
    EXPECT_EQ(response.failure, HttpFailure::Timeout);
    EXPECT_EQ(response.failureText, "no answer within 0.5 s");
}

TEST(HttpClientTest, ARefusedPortSaysWhere) {
    const std::string port = test::closedLoopbackPort();
    HttpResponse response = HttpClient().get("http://127.0.0.1:" + port + "/", 5);
    EXPECT_EQ(response.failure, HttpFailure::ConnectionRefused);
    EXPECT_EQ(response.failureText, "connection refused by 127.0.0.1:" + port);
    EXPECT_EQ(response.status, 0);
}

TEST(HttpClientTest, CancelFromAnotherThreadEndsTheWait) {
    HttpTestServer server;
    server.answer("/", HttpAnswer::silent());
    HttpClient client;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.cancel();
    });
    HttpResponse response = client.get(server.url("/"), 30);
    canceller.join();
    EXPECT_EQ(response.failure, HttpFailure::Cancelled);
    // A cancelled client stays cancelled until it is reset.
    EXPECT_EQ(client.get(server.url("/"), 1).failure, HttpFailure::Cancelled);
    client.reset();
    server.answer("/", {200, "ok"});
    EXPECT_TRUE(client.get(server.url("/"), 5).isSuccess());
}

TEST(HttpClientTest, TlsIsVerifiedAndNoSecretReachesAFailureText) {
    // Nothing speaks TLS on the test server's port: the handshake fails, and the failure text
    // names the host and port only, never the user information of the URL.
    HttpTestServer server;
    HttpResponse response =
        HttpClient().get("https://user:S3cret@127.0.0.1:" + std::to_string(server.port()) + "/", 5);
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(response.failureText.find("S3cret"), std::string::npos) << response.failureText;
    EXPECT_EQ(hostAndPortOf("https://user:pw@gateway.example:8443/path?x=1"), "gateway.example:8443");
    EXPECT_EQ(hostAndPortOf("https://gateway.example/"), "gateway.example:443");
}

// Peak resident memory of this process (VmHWM) in KB; resetPeakMemory() starts a new peak.
long peakMemoryKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(HttpClientTest, AnEndlessAnswerEndsAtItsCapKeepingNoMoreThanTheCap) {
    HttpTestServer server;
    server.answer("/", HttpAnswer::endlessBody());
    resetPeakMemory();
    const long before = peakMemoryKb();
    HttpResponse response = HttpClient().postForm(server.url("/"), "a=1", 30, 1024 * 1024);
    const long grown = peakMemoryKb() - before;
    EXPECT_EQ(response.failure, HttpFailure::ReplyTooLarge);
    EXPECT_EQ(response.failureText, "answer from 127.0.0.1:" + std::to_string(server.port()) + " larger than 1 MB");
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.isSuccess());
    // Without a cap the answer grew until the deadline (gigabytes); now the body stops at 1 MB.
    EXPECT_LT(grown, 50 * 1024) << "peak memory grew by " << grown << " KB";
}

TEST(HttpClientTest, AnAnswerThatTricklesEndsAtTheDeadline) {
    // Every byte comes in time to keep the connection alive, but the whole answer never does.
    HttpTestServer server;
    server.answer("/", HttpAnswer::trickle(0.05));
    HttpResponse response = HttpClient().get(server.url("/"), 0.5);
    EXPECT_EQ(response.failure, HttpFailure::Timeout);
    EXPECT_EQ(response.failureText, "no answer within 0.5 s");
    EXPECT_TRUE(response.body.empty());
}

TEST(HttpClientTest, AnAnswerAboveItsCapIsRefusedAndOneAtTheCapKept) {
    HttpTestServer server;
    struct Case {
        size_t bodyBytes;
        size_t cap;
        bool kept;
    };
    for (const Case& c : {Case{1000, 1000, true}, Case{1001, 1000, false}, Case{2 * 1024 * 1024, 64 * 1024, false},
                          Case{0, 0, true}}) {
        server.answer("/", {200, std::string(c.bodyBytes, 'b')});
        HttpResponse response = HttpClient().get(server.url("/"), 10, c.cap);
        EXPECT_EQ(response.isSuccess(), c.kept) << c.bodyBytes << " " << c.cap << ": " << response.problem();
        if (c.kept) {
            EXPECT_EQ(response.body.size(), c.bodyBytes);
        } else {
            EXPECT_EQ(response.failure, HttpFailure::ReplyTooLarge);
            EXPECT_TRUE(response.body.empty());
        }
    }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A request pinned to checked addresses connects to them and to no other: the name is not
// resolved again (".invalid" has no address anywhere, yet the request arrives, with its name in
// the Host header), and an address outside the list is never dialled.
TEST(HttpClientTest, APinnedRequestConnectsOnlyToTheCheckedAddresses) {
    HttpTestServer server;
    const std::string where = "buyer.invalid:" + std::to_string(server.port());
    HttpRequest request;
    request.method = "POST";
    request.url = "http://" + where + "/ack";
    request.onlyAddresses = {"127.0.0.1"};
    HttpResponse response = HttpClient().send(request);
    EXPECT_TRUE(response.isSuccess()) << response.problem();
    ASSERT_EQ(server.receivedCount(), 1u);
    EXPECT_EQ(server.received().front().headers.at("host"), where);
    EXPECT_EQ(server.received().front().path, "/ack");

    request.url = server.url("/ack");
    request.onlyAddresses = {"127.0.0.2"};
    response = HttpClient().send(request);
    EXPECT_EQ(response.failure, HttpFailure::ConnectionRefused);
    EXPECT_EQ(response.failureText,
              "connection to 127.0.0.1 refused: not an address checked for 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.receivedCount(), 1u);
}

}  // namespace
}  // namespace qel
