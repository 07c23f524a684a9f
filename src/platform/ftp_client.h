// FtpSession: one FTP connection over libcurl, offering the steps the FTP class was built on
// (open, connect and log in, change directory, ASCII put and get, delete, find one name) and
// reporting failures the way those steps did: false, then a Windows Internet error number and
// the server's last response, read with lastError() and lastResponse().
//
// Rules:
// - One session per operation: open(), connect(), optionally changeDirectory(), one action,
//   then close() (the destructor closes too). Every step after connect() reuses the connection.
// - Transfers run in active mode and in ASCII (TYPE A; CR LF of a download becomes LF), except
//   through a proxy, where the data connection has to be passive (see open()).
// - The login goes to libcurl as user name and password options, never inside a URL, so no
//   URL, libcurl message or recorded server response carries the password.
// - libcurl outcomes become error numbers in exactly one function, winInetErrorFor().
// - Time-outs keep a dead server from hanging a caller: 15 s to connect or to accept the active
//   data connection, 60 s for a server answer, a transfer slower than 1 byte/s for 60 s aborts.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The error numbers the FTP operations report: the Windows Internet numbers operators know,
// and the Windows numbers of local file trouble.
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

inline constexpr int32_t kDefaultFtpPort = 21;

// The error number of one libcurl call: `lastResponse` is the server's last response ("550 ..."),
// `localErrno` the errno of a local file read or write that stopped the transfer (0 if none).
// A command the server refused with a 4xx/5xx answer is ExtendedError, so that callers can show
// the server's own words.
int32_t winInetErrorFor(CURLcode code, std::string_view lastResponse, int localErrno);
// The Windows number of a local file error.
int32_t windowsErrorForErrno(int error);

// "ftp://server:port/" for a server name or address (an IPv6 address may come without
// brackets); port 0 means the default FTP port. nullopt when the server text is no host name.
std::optional<std::string> ftpServerUrl(const std::string& server, int32_t port);

class FtpSession {
public:
    FtpSession();
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Prepares the session; `proxy` is "" for a direct connection, else "host" or "host:port" of
    // an HTTP proxy that tunnels the FTP connections (passive mode, as a tunnel cannot take the
    // server's call back).
    bool open(const std::string& proxy);
    // Connects and logs in; port 0 means the default FTP port.
    bool connect(const std::string& server, int32_t port, const std::string& user,
                 const std::string& password);
    // Makes `folder` (relative to the start folder, or absolute) the current directory.
    bool changeDirectory(const std::string& folder);
    // Uploads a local file as `remoteName` in the current directory (replacing it).
    bool putFile(const std::string& localPath, const std::string& remoteName);
    // Downloads `remoteName` to a local file, replacing an existing one only once the whole
    // file has arrived.
    bool getFile(const std::string& remoteName, const std::string& localPath);
    bool deleteFile(const std::string& remoteName);
    // True when the current directory lists exactly this name (letter case counts); false with
    // NoMoreFiles when it does not, false with another number when the listing failed.
    bool findFile(const std::string& remoteName);
    // Ends the connection; the session can be opened again.
    void close();

    int32_t lastError() const { return lastError_; }
    // The server's last response, without line ends (the lines of a multi-line answer joined
    // by CR LF); empty when the server said nothing.
    const std::string& lastResponse() const { return lastResponse_; }

private:
    struct Transfer;
    bool perform(const std::string& urlPath, Transfer& transfer);
    bool fail(int32_t error);
    bool validName(const std::string& text);

    struct CurlDeleter {
        void operator()(CURL* handle) const;
    };
    std::unique_ptr<CURL, CurlDeleter> curl_;
    std::string baseUrl_;    // "ftp://server:port/" once connected
    std::string folderUrl_;  // the escaped current directory with a trailing "/", or ""
    std::string password_;   // only to keep it out of recorded server responses
    int32_t lastError_ = 0;
    std::string lastResponse_;
};

}  // namespace qel
