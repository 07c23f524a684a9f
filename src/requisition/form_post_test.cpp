// The form post to buying organisations against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include "requisition/form_post.h"
#include "requisition/purvex_errors.h"
#include "tests/support/failure_of.h"
#include "tests/support/http_server.h"
#include "tests/support/test_shop.h"

namespace qel {

// Reaches the poster's private members as the friend FormPoster declares, so tests can encode
// without posting and check the client's lifetime.
class FormPosterAccess {
public:
    static std::string encode(FormPoster& poster, const std::string& text) { return poster.UrlEncode(text); }
    // A post to a loopback URL, checked against an entry that names it.
    static void post(FormPoster& poster, const std::string& data, const std::string& url, int32_t timeOut) {
        PostTarget target;
        std::string reason;
        // The URL itself is the only allowed entry, so the loopback server passes; a refusal is
        // reported with its reason, and the post still goes ahead.
        EXPECT_EQ(checkPostTarget(url, {url}, target, reason), TargetCheck::Allowed) << reason;
        poster.InetHttpFormPost(data, "XMLINPUT", target, timeOut);
    }
    // postCount_ grows only when a post finds no client; since each post releases its client, it
    // counts posts.
    static int clientsCreated(const FormPoster& poster) { return poster.postCount_; }
    static bool holdsClient(const FormPoster& poster) { return poster.mInetControl != nullptr; }
};

namespace {

test::HttpAnswer answerWith(int status) {
    test::HttpAnswer answer;
    answer.status = status;
    return answer;
}

using Access = FormPosterAccess;

class FormPostTest : public ::testing::Test {
protected:
    // The text of every log entry with severity 0, one per line; entries without a severity read
    // as -1 and are left out.
    std::string errorLog() {
        std::string all;
        for (const auto& entry : shop_.logEntries())
            if (entry.value("severity", -1) == 0) all += entry.value("text", "") + "\n";
        return all;
    }
    test::TestShop shop_;
    test::HttpTestServer server_;
    FormPoster poster_;
};

TEST_F(FormPostTest, FiveCharactersAndThePlusSignAreEncodedPercentFirst) {
    const struct {
        std::string data;
        std::string encoded;
    } cases[] = {
        {"a b&c=d?e%f", "a%20b%26c%3Dd%3Fe%25f"},
        {"%20", "%2520"},
        {"+31 20", "%2B31%2020"},
        {"<a href=\"/x#y\">\n\u00e9</a>", "<a%20href%3D\"/x#y\">\n\u00e9</a>"},
        {"", ""},
    };
    // The second case shows why the percent sign goes first: "%20" becomes "%2520" instead of
    // staying an escape. Newlines, quotes, "#", "/" and non-ASCII bytes pass through untouched.
    for (const auto& c : cases) EXPECT_EQ(Access::encode(poster_, c.data), c.encoded) << c.data;
}

TEST_F(FormPostTest, TheBodyIsTheFieldAndTheEncodedDataAndDecodesToTheData) {
    const std::string data = "<Phone>+31 20 555&co</Phone> a=b?c%d";
    Access::post(poster_, data, server_.url("/ack"), 5);
    const auto received = server_.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    // Only the six characters UrlEncode handles change; "<", ">" and "/" stay as sent.
    EXPECT_EQ(received[0].body, "XMLINPUT=<Phone>%2B31%2020%20555%26co</Phone>%20a%3Db%3Fc%25d");
    EXPECT_EQ(received[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    // The server's decoder turns "%2B" back into "+", where a bare "+" would have become a blank.
    EXPECT_EQ(received[0].form.at("XMLINPUT"), data);  // a standard decoder gets the data back
}

TEST_F(FormPostTest, FailedPostsRaiseWithTheirReasonAndLogTheDataAndAddress) {
    server_.answer("/silent", test::HttpAnswer::silent());
    server_.answer("/refuses", answerWith(500));
    server_.answer("/endless", test::HttpAnswer::endlessBody());
    const struct {
        std::string url;
        int32_t timeOut;
        std::string description;
    } cases[] = {
        {server_.url("/silent"), 1, "Server timeout"},
        {server_.url("/silent"), 0, "Server timeout"},
        {server_.url("/refuses"), 5, "HTTP 500"},
        {"http://127.0.0.1:1/ack", 5, "connection refused by 127.0.0.1:1"},
        {server_.url("/endless"), 5, "answer from 127.0.0.1:" + std::to_string(server_.port()) + " larger than 64 KB"},
    };
    // A time-out of 0 becomes a 0.001 s deadline, so the silent server still yields "Server
    // timeout"; the log is cleared per case, so each check sees only that case's entries.
    for (const auto& c : cases) {
        shop_.clearLog();
        const ErrorState failure =
            test::failureOf([&] { Access::post(poster_, "<doc/>", c.url, c.timeOut); });
        EXPECT_EQ(failure.Number, purvexInetHttpFormPostFailure) << c.url;
        EXPECT_NE(failure.Description.find(" DESC: " + c.description), std::string::npos)
            << failure.Description;
        const std::string log = errorLog();
        EXPECT_NE(log.find("QelOrderProcess.Purvex.InetHttpFormPost()"), std::string::npos) << log;
        EXPECT_NE(log.find("xml: <doc/> HTTP address: " + c.url), std::string::npos) << log;
        // Every failure, the time-out and the oversized answer included, leaves no client behind.
        EXPECT_FALSE(Access::holdsClient(poster_));
    }
}

TEST_F(FormPostTest, EveryPostHasAClientOfItsOwn) {
    Access::post(poster_, "<one/>", server_.url("/a"), 5);
    EXPECT_FALSE(Access::holdsClient(poster_));
    Access::post(poster_, "<two/>", server_.url("/a"), 5);
    // Two posts create two clients, and none is held between them.
    EXPECT_EQ(Access::clientsCreated(poster_), 2);
    EXPECT_EQ(server_.receivedCount(), 2u);
}

}  // namespace
}  // namespace qel
