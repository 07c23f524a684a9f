/*
 * Carries out each public FTP operation in one short session. MakeFTPconnection opens the session,
 * logs in and changes to the folder of the remote path. onRemoteFile then hands the session and
 * the bare file name to one step of work, and CloseFTPconnection ends the session. A failing
 * client step becomes a failure through RaiseWinInetError, and on the way out each layer uses
 * passOn to append its detail lines to the description and a "Called from" line to the source, so
 * a failure during the connection carries two such lines. The two check methods run the same
 * connection steps but turn every failure into false.
 */
#include "ftp/ftp.h"

#include <initializer_list>

#include "ftp/wininet_errors.h"
#include "lib/file_handling.h"
#include "platform/failure.h"
#include "platform/net/ftp_client.h"
#include "platform/variant.h"

namespace qel {

namespace {

// Prefix of every "Called from" line, so a source line reads, for example, "Called from:
// QelOrderProcess.FTP.GetFileViaFTP".
constexpr const char* kClassName = "QelOrderProcess.FTP";

using Detail = std::pair<const char*, const std::string&>;

// Passes a failure on to the caller with the detail lines of the operation it came through and
// that operation in its source, so the source lists every caller in order. Number, help file
// and help context stay as they were.
[[noreturn]] void passOn(const ErrorState& failure, const std::string& operation,
                         std::initializer_list<Detail> details) {
    // Works on a copy because the caught state is const. For example, a failure raised in
    // MakeFTPconnection and passed on by PutFileViaFTP first gets the connection's six detail
    // lines, then the put's seven, and two "Called from" lines in that order.
    ErrorState state = failure;
    // Each detail becomes one line of label followed by value. The labels carry their own ": " and
    // the values are used untrimmed, so a destination given as " x" shows as "Destination:  x".
    for (const auto& [label, value] : details) state.Description += "\r\n" + std::string(label) + value;
    state.Source += "\r\nCalled from: " + std::string(kClassName) + "." + operation;
    // Re-raises the extended failure to the caller, which is why passOn never returns and why a
    // handler that calls it ends there.
    throw Failure(std::move(state));
}

// Handler that drops the failure, leaving whatever the guarded work had set so far, such as a port
// of 0 or a check result of false.
void ignoreFailure(const ErrorState&) {}

// The connection values of a public operation; the FTP class has no use-FTP switch to look at.
FtpSettings serverOf(const std::string& system, const std::string& systemPort, const std::string& proxyServer,
                     const std::string& proxyPort, const std::string& user, const std::string& password) {
    // The login takes the user name. The password goes only into these settings and never into the
    // detail lines of any operation.
    return FtpSettings{"", system, systemPort, proxyServer, proxyPort, user, password};
}

}  // namespace

int32_t convertFtpPort(const std::string& portText) {
    // Starts at 0, so a text that Variant cannot convert leaves 0 instead of raising: "abc" and ""
    // give 0, and "2121" gives 2121.
    int32_t port = 0;
    runGuarded([&] { port = Variant(portText).toInt32(); }, ignoreFailure);
    return port;
}

std::string ftpProxyName(const std::string& proxyServer, const std::string& proxyPort) {
    // A blank proxy server (as a padded column gives it) is no proxy, just as an empty one.
    if (trim(proxyServer).empty()) return {};
    // The port text "-1" means the server is used alone: "proxy.local" with "-1" stays
    // "proxy.local", and with "8080" it becomes "proxy.local:8080".
    if (proxyPort == "-1") return proxyServer;
    return proxyServer + ":" + proxyPort;
}

std::unique_ptr<FtpSession> FTP::MakeFTPconnection(const std::string& remoteFile, const FtpSettings& server,
                                                   std::string& remoteName) {
    // Declared outside the guarded work so the failure handler can close whatever part of the
    // session was already opened.
    std::unique_ptr<FtpSession> session;
    // Cleared first and assigned only as the last step, so the name is set only once every
    // connection step has succeeded.
    remoteName.clear();
    runGuarded(
        [&] {
            const int32_t port = convertFtpPort(server.systemPort);
            std::string folder, fileName;
            // Splits the remote path into a folder and a file name. For example, "/in/a.edi" and
            // "in\\c.edi" give the file names "a.edi" and "c.edi", and "bare.txt" gives a blank
            // folder.
            getDirectoryAndFileFromFilePath(remoteFile, folder, fileName);
            session = std::make_unique<FtpSession>();
            // The steps run in order, and the first one that fails raises with its own step name
            // as the source. The source therefore tells whether opening, logging in or changing
            // the folder went wrong. An empty proxy string means a direct connection.
            if (!session->open(ftpProxyName(server.proxyServer, server.proxyPort)))
                RaiseWinInetError(*session, "WinInet.InternetOpen");
            if (!session->connect(server.system, port, server.login, server.password))
                RaiseWinInetError(*session, "WinInet.InternetConnect");
            // A blank folder means the file lies in the login folder, so no directory change is
            // made. A folder that does not exist fails here, before any file work.
            if (!trim(folder).empty() && !session->changeDirectory(folder))
                RaiseWinInetError(*session, "WinInet.FtpSetCurrentDirectory");
            remoteName = fileName;
        },
        [&](const ErrorState& failure) {
            // Closing first releases the half-made session. CloseFTPconnection drops its own
            // failures, so the original failure is the one that travels on.
            CloseFTPconnection(session);
            // The details name every connection value except the password.
            passOn(failure, "MakeFTPconnection",
                   {{"File: ", remoteFile},
                    {"System: ", server.system},
                    {"SystemPort: ", server.systemPort},
                    {"ProxyServer: ", server.proxyServer},
                    {"ProxyPort: ", server.proxyPort},
                    {"User: ", server.login}});
        });
    // Reached only when every step succeeded, so the session is open and stands in the file's
    // folder.
    return session;
}

bool FTP::TryConnect(FtpSession& session, const FtpSettings& server) {
    // Follows the same port and proxy rules as MakeFTPconnection but makes no folder change. The
    // && skips connect when open has failed.
    const int32_t port = convertFtpPort(server.systemPort);
    return session.open(ftpProxyName(server.proxyServer, server.proxyPort)) &&
           session.connect(server.system, port, server.login, server.password);
}

void FTP::CloseFTPconnection(std::unique_ptr<FtpSession>& session) {
    runGuarded(
        [&] {
            // The null check covers a handler call made before the session was created. reset
            // leaves the caller's pointer empty in either case, and any failure from close is
            // dropped.
            if (session) session->close();
            session.reset();
        },
        ignoreFailure);
}

template <typename Work>
void FTP::onRemoteFile(const char* operation, const std::string& remoteFile, const FtpSettings& server,
                       std::initializer_list<Detail> details, Work&& work) {
    // Appends this operation's name and details to any failure, after any lines MakeFTPconnection
    // has already added.
    runGuarded(
        [&] {
            std::string fileName;
            // The session already stands in the file's folder, so the work sees only the bare
            // name; for example, "/in/orders.edi.part" reaches it as "orders.edi.part".
            auto session = MakeFTPconnection(remoteFile, server, fileName);
            work(*session, fileName);
            CloseFTPconnection(session);
        },
        [&](const ErrorState& failure) { passOn(failure, operation, details); });
}

void FTP::RaiseWinInetError(const FtpSession& session, const std::string& operation) {
    // Only the session's numeric error code goes into the text; the step name comes from the
    // caller.
    const int32_t code = winInetErrorOf(session);
    std::string description = operation + " returned error code " + std::to_string(code);
    // The server's last response is added only for the extended error code, and only when the
    // response is longer than one character. NUL characters are removed and the text is trimmed,
    // giving for example "(550 No such file or directory.)".
    if (code == wininet::ExtendedError && session.lastResponse().size() > 1) {
        const std::string response = trim(replaceAll(session.lastResponse(), std::string(1, '\0'), ""));
        description += " (" + response + ")";
    }
    // A hostile listing is stopped by the client itself; the numbers alone would not say so.
    if (session.failure() == FtpFailure::ListingTooLarge || session.failure() == FtpFailure::ListingTooSlow)
        description += " (" + session.reason() + ")";
    // The step name becomes the source, the help file stays empty and the help context is 0.
    // Callers then only append to the description and the source.
    throw Failure(ErrorState{kWinInetFailure, operation, description, "", 0});
}

void FTP::PutFileViaFTP(const std::string& sourceFile, const std::string& destinationFile,
                        const std::string& host, const std::string& hostPort,
                        const std::string& proxyServer, const std::string& proxyPort,
                        const std::string& user, const std::string& password) {
    onRemoteFile("PutFileViaFTP", destinationFile, serverOf(host, hostPort, proxyServer, proxyPort, user, password),
                 {{"Source: ", sourceFile},
                  {"Destination: ", destinationFile},
                  {"System: ", host},
                  {"SystemPort: ", hostPort},
                  {"Proxy server: ", proxyServer},
                  {"Proxy port: ", proxyPort},
                  {"User: ", user}},
                 [&](FtpSession& session, const std::string& fileName) {
                     // The local path is trimmed before the upload, so a padded path like "
                     // /tmp/out.edi " still works, while the detail lines show the path as given.
                     const std::string source = trim(sourceFile);
                     if (!session.putFile(source, fileName))
                         RaiseWinInetError(session, "WinInet.FtpPutFile [putting file '" + source + "' to '" +
                                                        destinationFile + "']");
                 });
}

void FTP::GetFileViaFTP(const std::string& sourceFile, const std::string& destinationFile,
                        const std::string& host, const std::string& hostPort,
                        const std::string& proxyServer, const std::string& proxyPort,
                        const std::string& user, const std::string& password) {
    // Here the remote path is the source, so the session changes to the source's folder. This
    // detail list has no System or SystemPort lines.
    onRemoteFile("GetFileViaFTP", sourceFile, serverOf(host, hostPort, proxyServer, proxyPort, user, password),
                 {{"Source: ", sourceFile},
                  {"Destination: ", destinationFile},
                  {"Proxy server: ", proxyServer},
                  {"Proxy port: ", proxyPort},
                  {"User: ", user}},
                 [&](FtpSession& session, const std::string& fileName) {
                     // The trimmed destination is used for the download and for the operation
                     // label, while the Destination detail line keeps the untrimmed text.
                     const std::string destination = trim(destinationFile);
                     if (!session.getFile(fileName, destination))
                         RaiseWinInetError(session, "WinInet.FtpPutFile [getting file '" + sourceFile + "' to '" +
                                                        destination + "']");
                 });
}

void FTP::DeleteFileViaFTP(const std::string& remoteFile, const std::string& host,
                           const std::string& hostPort, const std::string& proxyServer,
                           const std::string& proxyPort, const std::string& user,
                           const std::string& password) {
    onRemoteFile("DeleteFileViaFTP", remoteFile, serverOf(host, hostPort, proxyServer, proxyPort, user, password),
                 {{"File: ", remoteFile},
                  {"System: ", host},
                  {"SystemPort: ", hostPort},
                  {"Proxy server: ", proxyServer},
                  {"Proxy port: ", proxyPort},
                  {"User: ", user}},
                 [&](FtpSession& session, const std::string& fileName) {
                     // Deleting a file that is not there fails here and raises with the server's
                     // response.
                     if (!session.deleteFile(fileName))
                         RaiseWinInetError(session, "WinInet.FtpDeleteFile [deleting file " + remoteFile + "]");
                 });
}

void FTP::putFileAs(const std::string& sourceFile, const std::string& remoteFile, const FtpSettings& s) {
    // Follows the same flow as PutFileViaFTP with the settings given as one FtpSettings. The tests
    // show that putFileAs writes exactly under the given name. Proxy values are not in the
    // details.
    onRemoteFile("putFileAs", remoteFile, serverOf(s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login, s.password),
                 {{"Source: ", sourceFile}, {"Destination: ", remoteFile}, {"System: ", s.system},
                  {"SystemPort: ", s.systemPort}, {"User: ", s.login}},
                 [&](FtpSession& session, const std::string& fileName) {
                     const std::string source = trim(sourceFile);
                     if (!session.putFileAs(source, fileName))
                         RaiseWinInetError(session, "WinInet.FtpPutFile [putting file '" + source + "' to '" +
                                                        remoteFile + "']");
                 });
}

void FTP::renameFile(const std::string& from, const std::string& toName, const FtpSettings& s) {
    onRemoteFile("renameFile", from, serverOf(s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login, s.password),
                 {{"File: ", from}, {"New name: ", toName}, {"System: ", s.system},
                  {"SystemPort: ", s.systemPort}, {"User: ", s.login}},
                 [&](FtpSession& session, const std::string& fileName) {
                     // toName goes to the server as given, so a bare name renames the file within
                     // the folder of from. A missing source file raises.
                     if (!session.renameFile(fileName, toName))
                         RaiseWinInetError(session,
                                           "WinInet.FtpRenameFile [renaming file " + from + " to " + toName + "]");
                 });
}

bool FTP::FilePresentViaFTP(const std::string& remoteFile, const std::string& host,
                            const std::string& hostPort, const std::string& proxyServer,
                            const std::string& proxyPort, const std::string& user,
                            const std::string& password) {
    // Stays false when the file is simply not listed; that case raises nothing.
    bool present = false;
    onRemoteFile("FilePresentViaFTP", remoteFile, serverOf(host, hostPort, proxyServer, proxyPort, user, password),
                 {{"File: ", remoteFile},
                  {"System: ", host},
                  {"SystemPort: ", hostPort},
                  {"Proxy server: ", proxyServer},
                  {"Proxy port: ", proxyPort},
                  {"User: ", user}},
                 [&](FtpSession& session, const std::string& fileName) {
                     // The name must be listed exactly as asked: another letter case is another file.
                     if (session.findFile(fileName)) {
                         present = true;
                     } else if (session.failure() != FtpFailure::NotListed) {
                         // Any other failure, such as a listing the client stopped as too large or
                         // too slow, raises instead of reading as absent.
                         RaiseWinInetError(session, "WinInet.FtpFindFirstFile [finding file " + remoteFile + "]");
                     }
                 });
    return present;
}

bool FTP::CheckFTPconnection(const std::string& host, const std::string& hostPort,
                             const std::string& proxyServer, const std::string& proxyPort,
                             const std::string& user, const std::string& password) {
    const FtpSettings server =
        serverOf(host, hostPort, proxyServer, proxyPort, user, password);
    // Stays false when TryConnect fails or any step raises, because ignoreFailure drops the
    // failure.
    bool connected = false;
    runGuarded(
        [&] {
            FtpSession session;
            // The session is local to the work, so it is destroyed when the work returns.
            connected = TryConnect(session, server);
        },
        ignoreFailure);
    return connected;
}

bool FTP::CheckFTPconnectionToDirectory(const std::string& remoteFile, const std::string& host,
                                        const std::string& hostPort, const std::string& proxyServer,
                                        const std::string& proxyPort, const std::string& user,
                                        const std::string& password) {
    const FtpSettings server =
        serverOf(host, hostPort, proxyServer, proxyPort, user, password);
    bool reached = false;
    runGuarded(
        [&] {
            std::string folder, fileName;
            getDirectoryAndFileFromFilePath(remoteFile, folder, fileName);
            FtpSession session;
            if (!TryConnect(session, server)) return;
            // A path without a folder counts as reached once logged in. Otherwise the result is
            // whether the folder could be made current; "/nowhere/any.txt" gives false.
            reached = trim(folder).empty() || session.changeDirectory(folder);
        },
        ignoreFailure);
    return reached;
}

}  // namespace qel
