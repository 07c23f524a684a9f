/*
 * Tests how the FTP client reports failures. It checks how libcurl result codes and a local errno
 * map to FtpFailure, which host and port texts ftpServerUrl turns into a URL, and what each failed
 * FtpSession step leaves behind: a failure kind, a readable reason and, for a server refusal, the
 * server's last reply. Sessions run against the test FtpServer and a closed loopback port, calling
 * open() again before each new connect. The last test makes the server send an endless or a
 * byte-by-byte listing and checks that the listing limits stop it.
 */
#include "platform/net/ftp_client.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/ftp_server.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

TEST(FtpClientTest, CurlOutcomesReadInTheClientsTerms) {
    // One row per libcurl outcome: the result code, the errno seen on the local file (0 when none)
    // and the failure the client must report.
    struct Case {
        CURLcode code;
        int localErrno;
        FtpFailure expected;
    };
    const Case cases[] = {
        {CURLE_OK, 0, FtpFailure::None},
        {CURLE_LOGIN_DENIED, 0, FtpFailure::LoginRefused},
        {CURLE_REMOTE_FILE_NOT_FOUND, 0, FtpFailure::ServerRefused},
        {CURLE_QUOTE_ERROR, 0, FtpFailure::ServerRefused},
        {CURLE_COULDNT_CONNECT, 0, FtpFailure::CannotConnect},
        {CURLE_PROXY, 0, FtpFailure::CannotConnect},
        {CURLE_OPERATION_TIMEDOUT, 0, FtpFailure::Timeout},
        {CURLE_COULDNT_RESOLVE_HOST, 0, FtpFailure::NameNotResolved},
        {CURLE_RECV_ERROR, 0, FtpFailure::ConnectionLost},
        {CURLE_SSL_CONNECT_ERROR, 0, FtpFailure::Other},
        {CURLE_WRITE_ERROR, 0, FtpFailure::LocalWrite},
        {CURLE_READ_ERROR, 0, FtpFailure::LocalRead},
        // Local trouble wins over whatever libcurl made of it.
        {CURLE_RECV_ERROR, ENOSPC, FtpFailure::LocalWrite},
        {CURLE_ABORTED_BY_CALLBACK, EACCES, FtpFailure::LocalRead},
    };
    for (const auto& c : cases) {
        // Labels a failing row with libcurl's own text for the code, so the report shows which row
        // broke.
        SCOPED_TRACE(curl_easy_strerror(c.code));
        EXPECT_EQ(ftpFailureFor(c.code, c.localErrno), c.expected);
    }
}

TEST(FtpClientTest, ServerUrlTakesHostsOnlyAndDefaultsThePort) {
    // A port of 0 gives the standard FTP port 21, and an IPv6 literal is wrapped in brackets.
    EXPECT_EQ(ftpServerUrl("127.0.0.1", 0), "ftp://127.0.0.1:21/");
    EXPECT_EQ(ftpServerUrl("ftp.example.com", 2121), "ftp://ftp.example.com:2121/");
    EXPECT_EQ(ftpServerUrl("::1", 21), "ftp://[::1]:21/");
    // Nothing in the server text may change the URL's meaning.
    for (const std::string server : {"", "user@host", "host/path", "host:99", "two words"}) {
        // Each of these texts, including the empty one, carries user info, a path, a port or a
        // space, so ftpServerUrl must refuse it rather than build a URL.
        SCOPED_TRACE(server);
        EXPECT_EQ(ftpServerUrl(server, 21), std::nullopt);
    }
    // A port above 65535 is refused.
    EXPECT_EQ(ftpServerUrl("host", 70000), std::nullopt);
}

TEST(FtpClientTest, FailuresComeWithAPlainReason) {
    FtpSession session;
    ASSERT_TRUE(session.open(""));
    // The helper answers the port as text, so it is converted before connect() takes it.
    const int port = std::stoi(test::closedLoopbackPort());
    EXPECT_FALSE(session.connect("127.0.0.1", port, "u", "p"));
    EXPECT_EQ(session.failure(), FtpFailure::CannotConnect);
    EXPECT_EQ(session.reason(), "connection refused by 127.0.0.1:" + std::to_string(port));

    test::FtpServer server;
    const int serverPort = std::stoi(server.port());
    ASSERT_TRUE(session.open(""));
    // A wrong password must end as LoginRefused, with a reason that starts with the host, port and
    // the server's 530 reply.
    EXPECT_FALSE(session.connect(server.host(), serverPort, server.user(), "Wr0ng-Secret-77"));
    EXPECT_EQ(session.failure(), FtpFailure::LoginRefused);
    EXPECT_EQ(session.reason().rfind("login refused by 127.0.0.1:" + server.port() + ": 530 ", 0), 0u)
        << session.reason();
    // The reason must never echo the password that was passed in.
    EXPECT_EQ(session.reason().find("Wr0ng-Secret-77"), std::string::npos);

    ASSERT_TRUE(session.open(""));
    ASSERT_TRUE(session.connect(server.host(), serverPort, server.user(), server.password()));
    // A successful connect leaves no reason behind from the earlier failures.
    EXPECT_TRUE(session.reason().empty());
    test::TempDir local;
    EXPECT_FALSE(session.getFile("missing.txt", local.path() + "/missing.txt"));
    EXPECT_EQ(session.failure(), FtpFailure::ServerRefused);
    // The server's raw reply is kept and must start with "550 ", and the reason quotes it word for
    // word.
    EXPECT_EQ(session.lastResponse().rfind("550 ", 0), 0u) << session.lastResponse();
    EXPECT_EQ(session.reason(),
              "127.0.0.1:" + server.port() + " refused the command: " + session.lastResponse());

    // Uploading from a local path that does not exist fails before the server is involved:
    // LocalRead, errno ENOENT, and a reason that names the path.
    EXPECT_FALSE(session.putFile(local.path() + "/nothing.edi", "x.edi"));
    EXPECT_EQ(session.failure(), FtpFailure::LocalRead);
    EXPECT_EQ(session.localErrno(), ENOENT);
    EXPECT_EQ(session.reason(), "cannot read " + local.path() + "/nothing.edi: No such file or directory");

    // A name that is absent from the listing is reported as NotListed rather than as a server
    // refusal.
    EXPECT_FALSE(session.findFile("nothing.edi"));
    EXPECT_EQ(session.failure(), FtpFailure::NotListed);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A hostile server's listing, endless or trickling a byte at a time, ends within the listing's
// bounds with a plain reason; the client never holds more than the size bound.
TEST(FtpClientTest, AHostileListingIsStoppedAtItsBounds) {
    // One row per hostile listing: the server behaviour, the failure it must cause and a fragment
    // the reason must contain.
    struct Case {
        test::FtpServer::Listing listing;
        FtpFailure expected;
        const char* reason;
    };
    const Case cases[] = {
        {test::FtpServer::Listing::Endless, FtpFailure::ListingTooLarge, "grew beyond 1048576 bytes"},
        {test::FtpServer::Listing::Trickle, FtpFailure::ListingTooSlow, "did not end within 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        test::FtpServer server(0, c.listing);
        FtpSession session;
        // The limits are 1 << 20 = 1048576 bytes and 3 seconds, which is where the numbers in the
        // expected reasons come from.
        session.setListingLimits({1u << 20, 3});
        ASSERT_TRUE(session.open(""));
        ASSERT_TRUE(session.connect(server.host(), std::stoi(server.port()), server.user(), server.password()));
        EXPECT_FALSE(session.findFile("orders.edi"));
        EXPECT_EQ(session.failure(), c.expected);
        EXPECT_NE(session.reason().find(c.reason), std::string::npos) << session.reason();
    }
}

}  // namespace
}  // namespace qel
