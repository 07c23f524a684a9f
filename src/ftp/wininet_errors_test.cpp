/*
 * Checks the error mapping from end to end. libcurl result codes go through ftpFailureFor into the
 * client's failure kinds, and winInetErrorFor then turns those into the logged number. Failure
 * kinds that sessions set on their own, with no libcurl code, are checked directly.
 */
#include "ftp/wininet_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace qel {
namespace {

// From libcurl's outcome through the client's terms to the number the log shows.
TEST(WinInetErrorsTest, CurlOutcomesMapToTheKnownNumbers) {
    // One row holds the libcurl code, the last server answer ("" when none), the errno the session
    // kept (0 for none) and the number the log should show.
    struct Case {
        CURLcode code;
        std::string response;
        int localErrno;
        int32_t expected;
    };
    // Rows that share a code differ only in the answer or the errno, so each pair isolates one
    // rule. CURLE_SSL_CONNECT_ERROR gives InternalError with no answer and ExtendedError after a
    // 421.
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
        {CURLE_SSL_CONNECT_ERROR, "421 Too many users.", 0, wininet::ExtendedError},
        {CURLE_OUT_OF_MEMORY, "", 0, wininet::NotEnoughMemory},
        {CURLE_URL_MALFORMAT, "", 0, wininet::InvalidParameter},
        // A server that answered fine before the line dropped has not refused anything.
        {CURLE_RECV_ERROR, "226 Transfer complete.", 0, wininet::ConnectionAborted},
        {CURLE_WRITE_ERROR, "", 0, wininet::WriteFault},
        {CURLE_READ_ERROR, "", 0, wininet::ReadFault},
        // Local trouble wins over whatever libcurl made of it.
        {CURLE_WRITE_ERROR, "150 Opening data connection.", ENOSPC, wininet::DiskFull},
        {CURLE_ABORTED_BY_CALLBACK, "", EACCES, wininet::AccessDenied},
    };
    for (const auto& c : cases) {
        // The trace carries libcurl's text for the code and the answer, so a failing row can be
        // told apart from its neighbours in the loop.
        SCOPED_TRACE(std::string(curl_easy_strerror(c.code)) + " / " + c.response);
        // The errno goes to both ftpFailureFor and winInetErrorFor, so the ENOSPC and EACCES rows
        // exercise the errno branch of the mapping.
        EXPECT_EQ(winInetErrorFor(ftpFailureFor(c.code, c.localErrno), c.response, c.localErrno), c.expected);
    }
}

// LocalFolderMissing gives PathNotFound whatever the errno, and LocalRead takes the errno's own
// number. NotListed stays NoMoreFiles despite a 550 answer, since only LoginRefused and Other
// consult the answer.
TEST(WinInetErrorsTest, SessionStepsOfTheirOwnHaveTheirNumbers) {
    EXPECT_EQ(winInetErrorFor(FtpFailure::LocalFolderMissing, "", ENOENT), wininet::PathNotFound);
    EXPECT_EQ(winInetErrorFor(FtpFailure::LocalRead, "", ENOENT), wininet::FileNotFound);
    EXPECT_EQ(winInetErrorFor(FtpFailure::LocalRead, "", EISDIR), wininet::AccessDenied);
    EXPECT_EQ(winInetErrorFor(FtpFailure::NotListed, "550 No files found.", 0), wininet::NoMoreFiles);
}

}  // namespace
}  // namespace qel
