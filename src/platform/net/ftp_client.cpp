/*
 * Runs FTP steps over one reused libcurl easy handle held by FtpSession. open() sets the options
 * that never change; connect() and each later step build a URL from baseUrl_ and folderUrl_ and
 * call perform(). perform() sets the per-transfer options, points libcurl's callbacks at a
 * TransferState and a ResponseRecorder that live only for that call, and runs the transfer. It
 * then turns the libcurl code and any local errno into an FtpFailure with a reason. Every step
 * leaves failure_, reason_ and lastResponse_ describing its own outcome.
 */
#include "platform/net/ftp_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/net/curl_global.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/secret_scrubber.h"
#include "platform/variant.h"

namespace qel {

namespace {

// How each libcurl outcome reads in the client's terms.
struct CurlMapping {
    CURLcode code;
    FtpFailure failure;
};

// Searched linearly by ftpFailureFor; a code absent here becomes FtpFailure::Other.
constexpr CurlMapping kCurlMappings[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, FtpFailure::InvalidArgument},
    {CURLE_URL_MALFORMAT, FtpFailure::InvalidArgument},
    {CURLE_COULDNT_RESOLVE_PROXY, FtpFailure::NameNotResolved},
    {CURLE_COULDNT_RESOLVE_HOST, FtpFailure::NameNotResolved},
    {CURLE_COULDNT_CONNECT, FtpFailure::CannotConnect},
    {CURLE_PROXY, FtpFailure::CannotConnect},
    {CURLE_OPERATION_TIMEDOUT, FtpFailure::Timeout},
    {CURLE_FTP_ACCEPT_TIMEOUT, FtpFailure::Timeout},
    {CURLE_OUT_OF_MEMORY, FtpFailure::OutOfMemory},
    {CURLE_SEND_ERROR, FtpFailure::ConnectionLost},
    {CURLE_RECV_ERROR, FtpFailure::ConnectionLost},
    {CURLE_GOT_NOTHING, FtpFailure::ConnectionLost},
    {CURLE_PARTIAL_FILE, FtpFailure::ConnectionLost},
    {CURLE_WRITE_ERROR, FtpFailure::LocalWrite},
    {CURLE_READ_ERROR, FtpFailure::LocalRead},
    {CURLE_ABORTED_BY_CALLBACK, FtpFailure::LocalRead},
    {CURLE_LOGIN_DENIED, FtpFailure::LoginRefused},
    {CURLE_REMOTE_ACCESS_DENIED, FtpFailure::ServerRefused},
    {CURLE_REMOTE_FILE_NOT_FOUND, FtpFailure::ServerRefused},
    {CURLE_QUOTE_ERROR, FtpFailure::ServerRefused},
    {CURLE_UPLOAD_FAILED, FtpFailure::ServerRefused},
    {CURLE_FTP_COULDNT_RETR_FILE, FtpFailure::ServerRefused},
    {CURLE_FTP_COULDNT_SET_TYPE, FtpFailure::ServerRefused},
    {CURLE_FTP_PORT_FAILED, FtpFailure::ServerRefused},
    {CURLE_FTP_ACCEPT_FAILED, FtpFailure::ServerRefused},
    {CURLE_FTP_WEIRD_PASV_REPLY, FtpFailure::ServerRefused},
    {CURLE_FTP_WEIRD_227_FORMAT, FtpFailure::ServerRefused},
    {CURLE_FTP_CANT_GET_HOST, FtpFailure::ServerRefused},
    {CURLE_WEIRD_SERVER_REPLY, FtpFailure::ServerRefused},
    {CURLE_REMOTE_DISK_FULL, FtpFailure::ServerRefused},
};

// The three-digit reply code at the start of an FTP answer line, e.g. "226 ..." but not
// "Content-Length".
bool startsWithCode(std::string_view line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

// Collects the server's answers from libcurl's header callback. libcurl also passes lines of its
// own there ("Content-Length: ..."), so only lines that begin with a three-digit code start an
// answer; the continuation lines of a multi-line answer ("530-...", ..., "530 ...") join it.
class ResponseRecorder {
public:
    // Example: "530-Login\r\n" opens with open_ = "530 "; a following "530 Bye" matches and sets
    // last_ to "530-Login\r\n530 Bye". A bare "530" also closes the answer.
    void line(std::string_view text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (!open_.empty()) {
            current_ += "\r\n";
            current_ += text;
            if (text.substr(0, 4) == open_ || text == open_.substr(0, 3)) {
                last_ = current_;
                open_.clear();
            }
            return;
        }
        // Outside a multi-line answer, lines without a code come from libcurl itself and are
        // dropped.
        if (!startsWithCode(text)) return;
        if (text.size() > 3 && text[3] == '-') {
            open_ = std::string(text.substr(0, 3)) + " ";
            current_ = std::string(text);
        } else {
            last_ = std::string(text);
        }
    }
    const std::string& last() const { return last_; }

private:
    std::string open_;  // "ddd " that ends the multi-line answer being read, or ""
    std::string current_;
    std::string last_;
};

// libcurl treats any return other than the byte count it passed as an error, so the full size is
// always reported.
size_t onHeader(char* data, size_t size, size_t count, void* recorder) {
    static_cast<ResponseRecorder*>(recorder)->line(std::string_view(data, size * count));
    return size * count;
}


struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The download's target while it arrives: a new file beside the destination, renamed over it
// only when complete, and removed otherwise, so a failed download never spoils an existing file.
class PartFile {
public:
    // The pid and a process-wide counter make each name unique across processes and threads.
    // O_EXCL refuses a name that already exists rather than writing into it.
    explicit PartFile(const std::string& target) : target_(target) {
        static std::atomic<unsigned> counter{0};
        path_ = target + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error_ = errno;
            return;
        }
        file_.reset(::fdopen(fd, "wb"));
        // On fdopen failure the descriptor is closed and the empty file removed, leaving file()
        // null with error() set.
        if (!file_) {
            error_ = errno;
            ::close(fd);
            ::unlink(path_.c_str());
        }
    }
    // file_ is still held only when commit() was never reached, so an unfinished download is
    // deleted here.
    ~PartFile() {
        if (file_) {
            file_.reset();
            ::unlink(path_.c_str());
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    FILE* file() const { return file_.get(); }
    int error() const { return error_; }

    // Completes the file, syncs it and puts it in place as writeFileAtomically does (the
    // download arrives in pieces, so it cannot be handed over whole); errno-style error or 0.
    int commit() {
        // Requires an open file; releasing it keeps the destructor from unlinking a file already
        // renamed. fclose runs even after an earlier error, and only the first error is kept.
        FILE* file = file_.release();
        int error = std::fflush(file) == 0 ? 0 : errno;
        if (error == 0 && ::fdatasync(::fileno(file)) != 0) error = errno;
        if (std::fclose(file) != 0 && error == 0) error = errno;
        // rename replaces the target in one step, so readers see either the old file or the whole
        // new one.
        if (error == 0 && std::rename(path_.c_str(), target_.c_str()) != 0) error = errno;
        if (error != 0) {
            ::unlink(path_.c_str());
            return error;
        }
        // The folder is synced so the rename itself survives a crash.
        syncFolderOf(target_);
        return 0;
    }

private:
    std::string target_;
    std::string path_;
    FilePtr file_;
    int error_ = 0;
};

// Returns "" when libcurl cannot escape the text.
std::string escapePiece(CURL* curl, const std::string& text) {
    char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) return {};
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// "120" gives 120; "", "12x", "0" and "-5" all give the fallback.
long positiveSetting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

}  // namespace

FtpListingLimits FtpListingLimits::fromEnvironment() {
    FtpListingLimits limits;
    limits.maxBytes = static_cast<size_t>(
        positiveSetting("QEL_FTP_LISTING_MAX_BYTES", static_cast<long>(limits.maxBytes)));
    limits.seconds = positiveSetting("QEL_FTP_LISTING_SECONDS", limits.seconds);
    return limits;
}

// Local trouble is checked first: a WRITE_ERROR with ENOSPC becomes LocalWrite, even though the
// table would give the same for a different reason.
FtpFailure ftpFailureFor(CURLcode code, int localErrno) {
    if (code == CURLE_OK) return FtpFailure::None;
    // Local trouble wins over whatever libcurl made of it.
    if (localErrno != 0)
        return code == CURLE_READ_ERROR || code == CURLE_ABORTED_BY_CALLBACK ? FtpFailure::LocalRead
                                                                             : FtpFailure::LocalWrite;
    for (const auto& mapping : kCurlMappings)
        if (mapping.code == code) return mapping.failure;
    return FtpFailure::Other;
}

// The port is checked before the host; port 0 becomes 21.
std::optional<std::string> ftpServerUrl(const std::string& server, int32_t port) {
    if (port < 0 || port > 65535) return std::nullopt;
    const std::string portText = std::to_string(port == 0 ? kDefaultFtpPort : port);
    // libcurl's URL API checks each part, so a host holding '@', '/', ':' or a space fails instead
    // of changing what the URL means.
    auto build = [&](const std::string& host) -> std::optional<std::string> {
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
        if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK)
            return std::nullopt;
        char* text = nullptr;
        if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
        std::string result(text);
        curl_free(text);
        return result;
    };
    if (server.empty()) return std::nullopt;
    if (auto url = build(server)) return url;
    if (server.find(':') != std::string::npos && server.front() != '[') return build("[" + server + "]");
    return std::nullopt;
}

namespace {

struct TransferState {
    enum class Kind { Probe, Upload, Download, List };
    Kind kind = Kind::Probe;
    FILE* file = nullptr;
    // -1 tells libcurl the upload size is unknown; upload() sets the real size.
    curl_off_t size = -1;
    std::string* listing = nullptr;
    size_t listingLimit = 0;
    bool listingTooLarge = false;
    // FTP commands libcurl sends after a successful transfer; the list is owned by the caller of
    // perform().
    curl_slist* postQuote = nullptr;
    int localErrno = 0;
};

// Keeps the listing up to its limit; a listing that would grow beyond it ends the transfer.
size_t onListing(char* data, size_t size, size_t count, void* transferData) {
    auto* transfer = static_cast<TransferState*>(transferData);
    const size_t bytes = size * count;
    // The check comes before the append, so the listing never holds more than the limit. Returning
    // 0 makes libcurl stop with CURLE_WRITE_ERROR, which perform() turns into ListingTooLarge.
    if (transfer->listing->size() + bytes > transfer->listingLimit) {
        transfer->listingTooLarge = true;
        return 0;
    }
    transfer->listing->append(data, bytes);
    return bytes;
}


size_t onUploadRead(char* buffer, size_t size, size_t count, void* data) {
    auto* transfer = static_cast<TransferState*>(data);
    size_t read = std::fread(buffer, 1, size * count, transfer->file);
    // A return of 0 without an error is end of file, and libcurl ends the upload normally.
    if (read == 0 && std::ferror(transfer->file)) {
        // EIO stands in when errno is 0, so ftpFailureFor still sees local trouble and answers
        // LocalRead.
        transfer->localErrno = errno != 0 ? errno : EIO;
        return CURL_READFUNC_ABORT;
    }
    return read;
}

size_t onDownloadWrite(char* data, size_t size, size_t count, void* transferData) {
    auto* transfer = static_cast<TransferState*>(transferData);
    size_t written = std::fwrite(data, 1, size * count, transfer->file);
    // A short count makes libcurl stop with CURLE_WRITE_ERROR; the recorded errno, e.g. ENOSPC,
    // then selects LocalWrite.
    if (written != size * count) transfer->localErrno = errno != 0 ? errno : EIO;
    return written;
}

}  // namespace

// Derives the private nested type declared in the header from the local TransferState.
struct FtpSession::Transfer : TransferState {};

void FtpSession::CurlDeleter::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

FtpSession::FtpSession() {
    ensureCurlInitialised();
}

FtpSession::~FtpSession() {
    close();
}

// Returns false so callers can write `return fail(...)`.
bool FtpSession::fail(FtpFailure failure, std::string reason, int localErrno) {
    failure_ = failure;
    localErrno_ = localErrno;
    reason_ = std::move(reason);
    return false;
}

bool FtpSession::failLocal(FtpFailure failure, int error) {
    return fail(failure, localReason(failure, error), error);
}

// An errno of 0 is described as EIO, so the reason always ends with a cause.
std::string FtpSession::localReason(FtpFailure failure, int error) const {
    return std::string(failure == FtpFailure::LocalRead ? "cannot read " : "cannot write ") + localPath_ +
           ": " + errnoText(error != 0 ? error : EIO);
}

// The checks run in the same order as the callers' conditions, so the first one that applies names
// the problem.
std::string FtpSession::invalidReason(const std::string& name) const {
    if (baseUrl_.empty()) return "not connected";
    if (name.empty()) return "no file name given";
    return "a name holds a line end";
}

void FtpSession::succeed() {
    failure_ = FtpFailure::None;
    localErrno_ = 0;
    reason_.clear();
}

// The 15 s and 60 s in these texts repeat the time-outs set in open(); a change to one needs the
// other.
std::string FtpSession::reasonFor(CURLcode code, FtpFailure failure, int localErrno) const {
    const std::string answer = lastResponse_.empty() ? std::string() : ": " + lastResponse_;
    const std::string where = proxy_.empty() ? hostPort_ : hostPort_ + " through proxy " + proxy_;
    switch (failure) {
        case FtpFailure::NameNotResolved:
            return code == CURLE_COULDNT_RESOLVE_PROXY ? "unknown proxy host " + proxy_
                                                       : "unknown host in " + hostPort_;
        case FtpFailure::CannotConnect: {
            long osErrno = 0;
            // The OS error of the last connect attempt separates a refused connection from other
            // socket failures.
            curl_easy_getinfo(curl_.get(), CURLINFO_OS_ERRNO, &osErrno);
            if (code == CURLE_PROXY) return "proxy " + proxy_ + " refused the connection to " + hostPort_;
            if (osErrno == ECONNREFUSED) return "connection refused by " + where;
            return "cannot connect to " + where +
                   (osErrno != 0 ? ": " + errnoText(static_cast<int>(osErrno)) : "");
        }
        case FtpFailure::Timeout:
            return code == CURLE_FTP_ACCEPT_TIMEOUT ? "no data connection from " + hostPort_ + " within 15 s"
                                                    : "no answer from " + where + " within 60 s";
        case FtpFailure::LoginRefused:
            return "login refused by " + hostPort_ + answer;
        case FtpFailure::ServerRefused:
            return hostPort_ + " refused the command" + answer;
        case FtpFailure::ConnectionLost:
            return "connection to " + hostPort_ + " lost: " + curl_easy_strerror(code);
        case FtpFailure::LocalRead:
        case FtpFailure::LocalWrite:
            return localReason(failure, localErrno);
        case FtpFailure::ListingTooLarge:
            return "the listing from " + hostPort_ + " grew beyond " +
                   std::to_string(listingLimits_.maxBytes) + " bytes and was stopped";
        case FtpFailure::ListingTooSlow:
            return "the listing from " + hostPort_ + " did not end within " +
                   std::to_string(listingLimits_.seconds) + " s and was stopped";
        default:
            return std::string(curl_easy_strerror(code)) + answer;
    }
}

// The explicit length 3 puts the NUL in the set; a plain literal would end at the NUL.
bool FtpSession::validName(const std::string& text) {
    // A line end would end the FTP command early and start another one.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool FtpSession::open(const std::string& proxy) {
    // Closing first drops any earlier handle, URL and password, so open() always starts fresh.
    close();
    lastResponse_.clear();
    if (!validName(proxy)) return fail(FtpFailure::InvalidArgument, "the proxy name holds a line end");
    proxy_ = proxy;
    curl_.reset(curl_easy_init());
    if (!curl_) return fail(FtpFailure::OutOfMemory, "out of memory");
    CURL* curl = curl_.get();
    // Keeps libcurl from using signals for its time-outs, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    // Sends the whole URL path in a single CWD, which changeDirectory() relies on.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // An empty proxy also keeps proxies named in the environment out of a direct connection.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (proxy.empty()) {
        // "-" makes libcurl use active mode on the default local address. Through a proxy the
        // option stays unset, so libcurl keeps passive mode.
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    // A transfer slower than 1 byte/s for 60 s aborts.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // The callback is set once; perform() points HEADERDATA at each call's own recorder.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    succeed();
    return true;
}

bool FtpSession::connect(const std::string& server, int32_t port, const std::string& user,
                         const std::string& password) {
    if (!curl_) return fail(FtpFailure::InvalidArgument, "the session is not open");
    if (!validName(user) || !validName(password))
        return fail(FtpFailure::InvalidArgument, "the login holds a line end");
    // hostPort_ is built before the range check so the reason can show it, e.g. "port out of range
    // in host:70000".
    hostPort_ = server + ":" + std::to_string(port == 0 ? kDefaultFtpPort : port);
    if (port < 0 || port > 65535)
        return fail(FtpFailure::InvalidArgument, "port out of range in " + hostPort_);
    auto url = ftpServerUrl(server, port);
    // Any server text ftpServerUrl rejects is reported as NameNotResolved.
    if (!url) return fail(FtpFailure::NameNotResolved, "no host name in '" + server + "'");
    baseUrl_ = *url;
    folderUrl_.clear();
    password_ = password;
    registerSecret(password);
    // Without a user name libcurl logs in as "anonymous", as the connection did before.
    curl_easy_setopt(curl_.get(), CURLOPT_USERNAME, user.empty() ? nullptr : user.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_PASSWORD, user.empty() ? nullptr : password.c_str());
    // A probe runs with NOBODY on the base URL, so libcurl connects and logs in without moving
    // data.
    Transfer probe;
    if (!perform("", probe)) {
        // Clearing baseUrl_ makes later steps fail with "not connected".
        baseUrl_.clear();
        return false;
    }
    return true;
}

bool FtpSession::changeDirectory(const std::string& folder) {
    if (baseUrl_.empty() || !validName(folder))
        return fail(FtpFailure::InvalidArgument, invalidReason(folder));
    // The whole folder is one escaped piece ("/" too), so that libcurl sends it in one CWD.
    const std::string folderUrl = escapePiece(curl_.get(), folder) + "/";
    Transfer probe;
    if (!perform(folderUrl, probe)) return false;
    // The folder is kept only after the server accepted the CWD.
    folderUrl_ = folderUrl;
    return true;
}

bool FtpSession::putFile(const std::string& localPath, const std::string& remoteName) {
    if (baseUrl_.empty() || remoteName.empty() || !validName(remoteName))
        return fail(FtpFailure::InvalidArgument, invalidReason(remoteName));
    // The file goes up under a temporary name and takes its final name only once it is all
    // there: a reader of the folder (the backend) never sees a partial file under the final name.
    // libcurl sends the renames only after a transfer that succeeded.
    return upload(localPath, remoteName + ".part", remoteName);
}

bool FtpSession::putFileAs(const std::string& localPath, const std::string& remoteName) {
    if (baseUrl_.empty() || remoteName.empty() || !validName(remoteName))
        return fail(FtpFailure::InvalidArgument, invalidReason(remoteName));
    return upload(localPath, remoteName, "");
}

bool FtpSession::renameFile(const std::string& from, const std::string& to) {
    if (baseUrl_.empty() || from.empty() || to.empty() || !validName(from) || !validName(to))
        return fail(FtpFailure::InvalidArgument, invalidReason(from.empty() || !validName(from) ? from : to));
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> commands(
        curl_slist_append(nullptr, ("RNFR " + from).c_str()), curl_slist_free_all);
    if (!commands || !curl_slist_append(commands.get(), ("RNTO " + to).c_str()))
        return fail(FtpFailure::OutOfMemory, "out of memory");
    Transfer probe;
    // The renames run as post-transfer commands after a probe of the current folder.
    probe.postQuote = commands.get();
    return perform(folderUrl_, probe);
}

bool FtpSession::upload(const std::string& localPath, const std::string& remoteName,
                        const std::string& finalName) {
    // Set first so that every local failure reason below names this file.
    localPath_ = localPath;
    FilePtr file(std::fopen(localPath.c_str(), "rb"));
    if (!file) return failLocal(FtpFailure::LocalRead, errno);
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0) return failLocal(FtpFailure::LocalRead, errno);
    // Checked separately because fopen can succeed on a directory.
    if (S_ISDIR(info.st_mode)) return failLocal(FtpFailure::LocalRead, EISDIR);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> renames(nullptr, curl_slist_free_all);
    if (!finalName.empty()) {
        renames.reset(curl_slist_append(nullptr, ("RNFR " + remoteName).c_str()));
        if (!renames || !curl_slist_append(renames.get(), ("RNTO " + finalName).c_str()))
            return fail(FtpFailure::OutOfMemory, "out of memory");
    }
    Transfer transfer;
    transfer.kind = Transfer::Kind::Upload;
    transfer.file = file.get();
    transfer.size = info.st_size;
    // Stays null for putFileAs, so no rename is sent. `file` and `renames` outlive perform()
    // because they are locals of this function.
    transfer.postQuote = renames.get();
    return perform(folderUrl_ + escapePiece(curl_.get(), remoteName), transfer);
}

bool FtpSession::getFile(const std::string& remoteName, const std::string& localPath) {
    if (baseUrl_.empty() || remoteName.empty() || !validName(remoteName))
        return fail(FtpFailure::InvalidArgument, invalidReason(remoteName));
    localPath_ = localPath;
    PartFile part(localPath);
    // ENOENT from the part file means the target's folder is missing, reported apart from other
    // write errors.
    if (!part.file()) {
        if (part.error() == ENOENT)
            return fail(FtpFailure::LocalFolderMissing, "no folder for " + localPath, ENOENT);
        return failLocal(FtpFailure::LocalWrite, part.error());
    }
    Transfer download;
    download.kind = Transfer::Kind::Download;
    download.file = part.file();
    // On failure the PartFile destructor removes the partial file, and an existing target is left
    // untouched.
    if (!perform(folderUrl_ + escapePiece(curl_.get(), remoteName), download)) return false;
    if (int error = part.commit(); error != 0) return failLocal(FtpFailure::LocalWrite, error);
    return true;
}

bool FtpSession::deleteFile(const std::string& remoteName) {
    if (baseUrl_.empty() || remoteName.empty() || !validName(remoteName))
        return fail(FtpFailure::InvalidArgument, invalidReason(remoteName));
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> commands(
        curl_slist_append(nullptr, ("DELE " + remoteName).c_str()), curl_slist_free_all);
    if (!commands) return fail(FtpFailure::OutOfMemory, "out of memory");
    Transfer probe;
    probe.postQuote = commands.get();
    return perform(folderUrl_, probe);
}

bool FtpSession::findFile(const std::string& remoteName) {
    // An empty name is not refused here, but it never matches a line, so the result is NotListed.
    if (baseUrl_.empty() || !validName(remoteName))
        return fail(FtpFailure::InvalidArgument, invalidReason(remoteName));
    std::string listing;
    Transfer list;
    list.kind = Transfer::Kind::List;
    list.listing = &listing;
    list.listingLimit = listingLimits_.maxBytes;
    if (!perform(folderUrl_, list)) {
        // Some servers refuse to list an empty folder; the folder itself was found before.
        listing.clear();
        // The partial listing may be up to the size limit, so its memory is released at once.
        listing.shrink_to_fit();
        const bool emptyFolder = failure_ == FtpFailure::ServerRefused &&
                                 (lastResponse_.rfind("450", 0) == 0 || lastResponse_.rfind("550", 0) == 0);
        if (!emptyFolder) return false;
        listing.clear();
    }
    const std::string wanted = trim(remoteName);
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string name = listing.substr(start, end - start);
        if (!name.empty() && name.back() == '\r') name.pop_back();
        // Drops any folder prefix the server puts on names, e.g. "in/data.txt\r" becomes
        // "data.txt".
        if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
        if (!wanted.empty() && trim(name) == wanted) {
            succeed();
            return true;
        }
        start = end + 1;
    }
    return fail(FtpFailure::NotListed, "no file " + wanted + " on " + hostPort_);
}

// failure_, reason_ and lastResponse_ are kept, so a caller can still read them after closing.
void FtpSession::close() {
    curl_.reset();
    baseUrl_.clear();
    folderUrl_.clear();
    password_.clear();
    localPath_.clear();
}

bool FtpSession::perform(const std::string& urlPath, Transfer& transfer) {
    CURL* curl = curl_.get();
    using Kind = Transfer::Kind;
    // Options persist on the reused handle, so each one a transfer kind depends on is set again on
    // every call. Otherwise a probe's NOBODY, for example, would carry over into a download.
    const std::string url = baseUrl_ + urlPath;
    ResponseRecorder responses;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &responses);
    curl_easy_setopt(curl, CURLOPT_NOBODY, transfer.kind == Kind::Probe ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, transfer.kind == Kind::Upload ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, transfer.kind == Kind::List ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT,
                     transfer.kind == Kind::Upload || transfer.kind == Kind::Download ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onUploadRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, transfer.size);
    // A listing ends within its time limit whatever the server does; other steps have their
    // own time-outs (an upload or download may rightly take long).
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, transfer.kind == Kind::List ? listingLimits_.seconds * 1000L : 0L);
    if (transfer.kind == Kind::List) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onListing);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onDownloadWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    }
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, transfer.postQuote);

    // The error buffer is not read: in active mode it holds a message even after success, and
    // the error number with the server's answer says all there is to say.
    const CURLcode code = curl_easy_perform(curl);

    // Nothing may keep pointing at this call's locals.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    // The recorder and the transfer state are locals of this call, so the handle must stop
    // pointing at them before return.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);

    // The answer recorded during this call replaces the previous one, even when it is empty.
    lastResponse_ = responses.last();
    // A server that repeats what it was sent must not carry the password into a message.
    if (!password_.empty()) lastResponse_ = scrubSecrets(lastResponse_);
    if (code == CURLE_OK) {
        succeed();
        return true;
    }
    // For a listing stopped by onListing, ftpFailureFor gives LocalWrite for CURLE_WRITE_ERROR,
    // and the next line replaces it. The two overrides cannot both apply, as the codes differ.
    FtpFailure failure = ftpFailureFor(code, transfer.localErrno);
    if (transfer.kind == Kind::List && transfer.listingTooLarge) failure = FtpFailure::ListingTooLarge;
    if (transfer.kind == Kind::List && code == CURLE_OPERATION_TIMEDOUT) failure = FtpFailure::ListingTooSlow;
    return fail(failure, reasonFor(code, failure, transfer.localErrno), transfer.localErrno);
}

}  // namespace qel
