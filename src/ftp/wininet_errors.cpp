/*
 * Turns a session step's failure kind, the server's last answer and a local errno into the one
 * number the log shows, and gives the known numbers a short text. winInetErrorFor does the
 * mapping: winInetErrorOf feeds it a session's three readings, and for local read and write
 * trouble it defers to windowsErrorForErrno when an errno was kept. A 4xx or 5xx last answer turns
 * a refused login, or a failure of kind Other or of no listed kind, into ExtendedError. The other
 * kinds each map to one fixed number.
 */
#include "ftp/wininet_errors.h"

#include <cerrno>

namespace qel {

namespace {

// Only the first character is tested, and only when the answer has at least three characters. "530
// Login incorrect." counts, while "5" or "" does not. A 1xx or 2xx answer left from an earlier
// step is never a refusal.
bool isRefusal(std::string_view response) {
    return response.size() >= 3 && (response[0] == '4' || response[0] == '5');
}

}  // namespace

int32_t winInetErrorFor(FtpFailure failure, std::string_view lastResponse, int localErrno) {
    switch (failure) {
        case FtpFailure::None:
            return 0;
        case FtpFailure::InvalidArgument:
            return wininet::InvalidParameter;
        case FtpFailure::NameNotResolved:
            return wininet::NameNotResolved;
        case FtpFailure::CannotConnect:
            return wininet::CannotConnect;
        case FtpFailure::Timeout:
            return wininet::Timeout;
        case FtpFailure::LoginRefused:
            // A login refused with a 530 answer on record gives ExtendedError. One refused with an
            // empty lastResponse gives LoginFailure.
            return isRefusal(lastResponse) ? wininet::ExtendedError : wininet::LoginFailure;
        case FtpFailure::ServerRefused:
            return wininet::ExtendedError;
        case FtpFailure::ConnectionLost:
            return wininet::ConnectionAborted;
        case FtpFailure::OutOfMemory:
            return wininet::NotEnoughMemory;
        case FtpFailure::LocalRead:
            // A kept errno is more exact than the generic fault: ENOSPC gives DiskFull, while
            // errno 0 falls back to ReadFault (WriteFault in the case below).
            return localErrno != 0 ? windowsErrorForErrno(localErrno) : wininet::ReadFault;
        case FtpFailure::LocalWrite:
            return localErrno != 0 ? windowsErrorForErrno(localErrno) : wininet::WriteFault;
        case FtpFailure::LocalFolderMissing:
            return wininet::PathNotFound;
        case FtpFailure::NotListed:
            return wininet::NoMoreFiles;
        case FtpFailure::ListingTooSlow:
            return wininet::Timeout;
        case FtpFailure::ListingTooLarge:
            return wininet::InternalError;
        // Other leaves the switch so that it reaches the refusal test after it, as does any enum
        // value not named here.
        case FtpFailure::Other:
            break;
    }
    // An answer like "421 Too many users." gives ExtendedError. An empty or non-refusing answer
    // gives InternalError.
    return isRefusal(lastResponse) ? wininet::ExtendedError : wininet::InternalError;
}

int32_t winInetErrorOf(const FtpSession& session) {
    return winInetErrorFor(session.failure(), session.lastResponse(), session.localErrno());
}

// Only the errnos listed get their own number; every other errno, whatever the step, gives
// WriteFault.
int32_t windowsErrorForErrno(int error) {
    switch (error) {
        case ENOENT:
            return wininet::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
            return wininet::PathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case EEXIST:
            return wininet::AccessDenied;
        case ENOSPC:
        case EDQUOT:
            return wininet::DiskFull;
        case ENOMEM:
            return wininet::NotEnoughMemory;
        default:
            return wininet::WriteFault;
    }
}

// The texts are string literals, so the returned views stay valid for the program's life. Numbers
// not listed, such as NoMoreFiles, InvalidParameter and InternalError, get an empty view.
std::string_view winInetErrorText(int32_t code) {
    switch (code) {
        case wininet::FileNotFound:
            return "no such file";
        case wininet::PathNotFound:
            return "no such folder";
        case wininet::AccessDenied:
            return "permission denied";
        case wininet::NotEnoughMemory:
            return "out of memory";
        case wininet::WriteFault:
            return "cannot write the local file";
        case wininet::ReadFault:
            return "cannot read the local file";
        case wininet::DiskFull:
            return "no space left on the device";
        case wininet::Timeout:
            return "the FTP server did not answer in time";
        case wininet::ExtendedError:
            return "the FTP server refused the command";
        case wininet::NameNotResolved:
            return "the FTP server's name does not resolve";
        case wininet::LoginFailure:
            return "the FTP server refused the login";
        case wininet::CannotConnect:
            return "cannot connect to the FTP server";
        case wininet::ConnectionAborted:
            return "the connection to the FTP server was cut";
        default:
            return "";
    }
}

}  // namespace qel
