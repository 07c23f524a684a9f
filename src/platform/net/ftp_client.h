// FtpSession: one FTP connection over libcurl, offering the steps the FTP class was built on
// (open, connect and log in, change directory, ASCII put and get, delete, find one name). A step
// that fails returns false; failure() then says what went wrong in the client's own terms,
// reason() says it in a plain sentence ("connection refused by 127.0.0.1:2121"), and
// lastResponse() holds the server's last answer. Numbering failures is the caller's business.
//
// Rules:
// - One session per operation: open(), connect(), optionally changeDirectory(), one action,
//   then close() (the destructor closes too). Every step after connect() reuses the connection.
// - Transfers run in active mode and in ASCII (TYPE A; CR LF of a download becomes LF), except
//   through a proxy, where the data connection has to be passive (see open()).
// - The login goes to libcurl as user name and password options, never inside a URL, so no
//   URL, libcurl message, reason or recorded server response carries the password.
// - libcurl outcomes become an FtpFailure in exactly one function, ftpFailureFor().
// - Time-outs keep a dead server from hanging a caller: 15 s to connect or to accept the active
//   data connection, 60 s for a server answer, a transfer slower than 1 byte/s for 60 s aborts.
// - A listing is bounded in size and in time (FtpListingLimits): a server that sends an endless
//   or a trickling listing fails the step with ListingTooLarge or ListingTooSlow within the
//   limit, holding no more than the size limit in memory.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

inline constexpr int32_t kDefaultFtpPort = 21;

// What stopped a session step.
enum class FtpFailure {
    None,
    InvalidArgument,  // no session, a name holding a line end, a port out of range
    NameNotResolved,  // the server or proxy name is unknown
    CannotConnect,    // nothing accepted the connection (server or proxy)
    Timeout,          // no answer, or no data connection, in time
    LoginRefused,     // the login was refused
    ServerRefused,    // the server refused a command (lastResponse() quotes it)
    ConnectionLost,   // the connection dropped during the exchange
    OutOfMemory,
    LocalRead,           // a local file could not be read (localErrno() tells why, 0 if unknown)
    LocalWrite,          // a local file could not be written (localErrno() likewise)
    LocalFolderMissing,  // the folder of a local file does not exist
    NotListed,           // findFile: the folder does not list the name
    ListingTooLarge,     // the listing grew beyond its size limit
    ListingTooSlow,      // the listing did not end within its time limit
    Other,               // anything else libcurl reports
};

// The failure of one libcurl call; `localErrno` is the errno of a local file read or write that
// stopped the transfer (0 if none).
FtpFailure ftpFailureFor(CURLcode code, int localErrno);

// "ftp://server:port/" for a server name or address (an IPv6 address may come without
// brackets); port 0 means the default FTP port. nullopt when the server text is no host name.
std::optional<std::string> ftpServerUrl(const std::string& server, int32_t port);

// The bounds of one listing. The defaults are taken from QEL_FTP_LISTING_MAX_BYTES and
// QEL_FTP_LISTING_SECONDS when set (positive whole numbers), else 16 MiB and 120 s: far above
// a backend's folder, far below what would hold a cycle and its lease for long.
struct FtpListingLimits {
    size_t maxBytes = 16u << 20;
    long seconds = 120;
    static FtpListingLimits fromEnvironment();
};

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
    // Uploads a local file as `remoteName` in the current directory (replacing it): first as
    // "<remoteName>.part", renamed to `remoteName` once complete.
    bool putFile(const std::string& localPath, const std::string& remoteName);
    // Uploads a local file under exactly `remoteName` (replacing it), for a caller that renames
    // it itself once it has recorded that the upload is complete.
    bool putFileAs(const std::string& localPath, const std::string& remoteName);
    // Renames `from` to `to` in the current directory (RNFR, RNTO).
    bool renameFile(const std::string& from, const std::string& to);
    // Downloads `remoteName` to a local file, replacing an existing one only once the whole
    // file has arrived.
    bool getFile(const std::string& remoteName, const std::string& localPath);
    bool deleteFile(const std::string& remoteName);
    // True when the current directory lists exactly this name (letter case counts); false with
    // NotListed when it does not, false with another failure when the listing failed.
    bool findFile(const std::string& remoteName);
    // Ends the connection; the session can be opened again.
    void close();
    void setListingLimits(const FtpListingLimits& limits) { listingLimits_ = limits; }

    FtpFailure failure() const { return failure_; }
    int localErrno() const { return localErrno_; }
    // The last failure in words, for people; "" after a step that succeeded.
    const std::string& reason() const { return reason_; }
    // The server's last response, without line ends (the lines of a multi-line answer joined
    // by CR LF); empty when the server said nothing.
    const std::string& lastResponse() const { return lastResponse_; }

private:
    struct Transfer;
    bool perform(const std::string& urlPath, Transfer& transfer);
    bool fail(FtpFailure failure, std::string reason, int localErrno = 0);
    bool failLocal(FtpFailure failure, int error);
    void succeed();
    std::string localReason(FtpFailure failure, int error) const;
    std::string invalidReason(const std::string& name) const;
    // The reason of a failed libcurl call.
    std::string reasonFor(CURLcode code, FtpFailure failure, int localErrno) const;
    bool validName(const std::string& text);
    bool upload(const std::string& localPath, const std::string& remoteName, const std::string& finalName);

    struct CurlDeleter {
        void operator()(CURL* handle) const;
    };
    std::unique_ptr<CURL, CurlDeleter> curl_;
    std::string baseUrl_;    // "ftp://server:port/" once connected
    std::string hostPort_;   // "server:port" for reasons
    std::string proxy_;      // as given to open()
    std::string localPath_;  // the local file of the transfer under way, for reasons
    std::string folderUrl_;  // the escaped current directory with a trailing "/", or ""
    std::string password_;   // only to keep it out of recorded server responses
    FtpListingLimits listingLimits_ = FtpListingLimits::fromEnvironment();
    FtpFailure failure_ = FtpFailure::None;
    int localErrno_ = 0;
    std::string reason_;
    std::string lastResponse_;
};

}  // namespace qel
