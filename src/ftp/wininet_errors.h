// The error numbers the FTP class reports: the WinInet numbers the shop's operators know from its
// log, and the Windows numbers of local file trouble. The FTP client speaks in its own terms
// (platform/ftp_client.h); this is the one place that turns those into numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/net/ftp_client.h"

namespace qel {

namespace wininet {
inline constexpr int32_t FileNotFound = 2;
inline constexpr int32_t PathNotFound = 3;
inline constexpr int32_t AccessDenied = 5;
inline constexpr int32_t NotEnoughMemory = 8;
inline constexpr int32_t NoMoreFiles = 18;
inline constexpr int32_t WriteFault = 29;
inline constexpr int32_t ReadFault = 30;
inline constexpr int32_t InvalidParameter = 87;
inline constexpr int32_t DiskFull = 112;
inline constexpr int32_t Timeout = 12002;
inline constexpr int32_t ExtendedError = 12003;  // the server refused a command; see its response
inline constexpr int32_t InternalError = 12004;
inline constexpr int32_t NameNotResolved = 12007;
inline constexpr int32_t LoginFailure = 12014;
inline constexpr int32_t CannotConnect = 12029;
inline constexpr int32_t ConnectionAborted = 12030;
}  // namespace wininet

// The number of a failed session step. `lastResponse` is the server's last answer: a refused
// login, or a failure the client could not place, that came with a 4xx/5xx answer is
// ExtendedError, so that the log can quote the server's own words.
int32_t winInetErrorFor(FtpFailure failure, std::string_view lastResponse, int localErrno);

// The number of a session's last failure.
int32_t winInetErrorOf(const FtpSession& session);

// What a number means, in plain words for people ("cannot connect to the server"); "" for a
// number this table does not know. The log keeps the numbers; messages on a terminal add these.
std::string_view winInetErrorText(int32_t code);

// The Windows number of a local file error.
int32_t windowsErrorForErrno(int error);

}  // namespace qel
