/*
 * Checks two helpers against fixed tables. One table shows how a libcurl result code, the server's
 * recorded answer and a local errno combine into a wininet number. The other shows which server
 * texts and ports yield an FTP base URL.
 */
#include "platform/ftp_client.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qel {
namespace {

TEST(FtpClientTest, CurlOutcomesMapToTheKnownNumbers) {
    struct Case {
        CURLcode code;
        std::string response;
        int localErrno;
        int32_t expected;
    };
    // For a refused login or command, a recorded server answer gives ExtendedError; a refused
    // login without one gives LoginFailure.
    const Case cases[] = {
        {CURLE_OK, "", 0, 0},
        {CURLE_LOGIN_DENIED, "530 Login incorrect.", 0, wininet::ExtendedError},
        {CURLE_LOGIN_DENIED, "", 0, wininet::LoginFailure},
        {CURLE_REMOTE_FILE_NOT_FOUND, "550 No such file.", 0, wininet::ExtendedError},
        {CURLE_QUOTE_ERROR, "550 Permission denied.", 0, wininet::ExtendedError},
        {CURLE_COULDNT_CONNECT, "", 0, wininet::CannotConnect},
        {CURLE_OPERATION_TIMEDOUT, "", 0, wininet::Timeout},
        {CURLE_COULDNT_RESOLVE_HOST, "", 0, wininet::NameNotResolved},
        {CURLE_SSL_CONNECT_ERROR, "", 0, wininet::InternalError},
        // A server that answered fine before the line dropped has not refused anything.
        {CURLE_RECV_ERROR, "226 Transfer complete.", 0, wininet::ConnectionAborted},
        // Local trouble wins over whatever libcurl made of it.
        {CURLE_WRITE_ERROR, "150 Opening data connection.", ENOSPC, wininet::DiskFull},
        {CURLE_ABORTED_BY_CALLBACK, "", EACCES, wininet::AccessDenied},
    };
    for (const auto& c : cases) {
        // The table repeats codes, so the trace names each row by libcurl's text for the code plus
        // the answer.
        SCOPED_TRACE(std::string(curl_easy_strerror(c.code)) + " / " + c.response);
        EXPECT_EQ(winInetErrorFor(c.code, c.response, c.localErrno), c.expected);
    }
}

TEST(FtpClientTest, ServerUrlTakesHostsOnlyAndDefaultsThePort) {
    EXPECT_EQ(ftpServerUrl("127.0.0.1", 0), "ftp://127.0.0.1:21/");
    EXPECT_EQ(ftpServerUrl("ftp.example.com", 2121), "ftp://ftp.example.com:2121/");
    EXPECT_EQ(ftpServerUrl("::1", 21), "ftp://[::1]:21/");
    // Nothing in the server text may change the URL's meaning.
    for (const std::string server : {"", "user@host", "host/path", "host:99", "two words"}) {
        SCOPED_TRACE(server);
        EXPECT_EQ(ftpServerUrl(server, 21), std::nullopt);
    }
    // 70000 is above 65535, the largest TCP port.
    EXPECT_EQ(ftpServerUrl("host", 70000), std::nullopt);
}

}  // namespace
}  // namespace qel
