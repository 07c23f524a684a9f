// FTP: the class behind "QelOrderProcess.FTP" that moves the EDI and semaphore files between the
// shop and the backend's FTP server (see lib/ftp_operations.h for the callers' view).
//
// Rules:
// - Each operation opens its own session (platform/ftp_client.h), does one thing and closes it;
//   the object holds nothing between calls.
// - The remote path is split at its last "/" (else its last "\") by the shared path rule; a
//   folder part that is not blank becomes the current directory, the rest names the file.
// - Put/Get/Delete/FilePresent raise a failure numbered 0x80040000 whose source is the step
//   that failed, and add detail lines to its description and "Called from: " lines to its
//   source on the way out. They do not log: the caller decides. The password never appears in
//   a failure.
// - CheckFTPconnection and CheckFTPconnectionToDirectory never raise; trouble reads as false.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "lib/ftp_operations.h"

namespace qel {

class FtpSession;

// The failure number of every FTP failure the class raises itself.
inline constexpr int32_t kWinInetFailure = static_cast<int32_t>(0x80040000);

// The port text as a number; a text that is no number (the empty text too) gives 0, which
// stands for the default FTP port.
int32_t convertFtpPort(const std::string& portText);

// The proxy to go through: "" (direct) for a blank proxy server, the server alone when the
// proxy port is "-1", else server + ":" + port.
std::string ftpProxyName(const std::string& proxyServer, const std::string& proxyPort);

class FTP : public FtpOperations {
public:
    void PutFileViaFTP(const std::string& sourceFile, const std::string& destinationFile,
                       const std::string& host, const std::string& hostPort,
                       const std::string& proxyServer, const std::string& proxyPort,
                       const std::string& user, const std::string& password) override;
    void GetFileViaFTP(const std::string& sourceFile, const std::string& destinationFile,
                       const std::string& host, const std::string& hostPort,
                       const std::string& proxyServer, const std::string& proxyPort,
                       const std::string& user, const std::string& password) override;
    void DeleteFileViaFTP(const std::string& remoteFile, const std::string& host,
                          const std::string& hostPort, const std::string& proxyServer,
                          const std::string& proxyPort, const std::string& user,
                          const std::string& password) override;
    bool FilePresentViaFTP(const std::string& remoteFile, const std::string& host,
                           const std::string& hostPort, const std::string& proxyServer,
                           const std::string& proxyPort, const std::string& user,
                           const std::string& password) override;
    bool CheckFTPconnection(const std::string& host, const std::string& hostPort,
                            const std::string& proxyServer, const std::string& proxyPort,
                            const std::string& user, const std::string& password) override;
    bool CheckFTPconnectionToDirectory(const std::string& remoteFile, const std::string& host,
                                       const std::string& hostPort, const std::string& proxyServer,
                                       const std::string& proxyPort, const std::string& user,
                                       const std::string& password) override;

    void putFileAs(const std::string& sourceFile, const std::string& remoteFile, const FtpSettings& s) override;
    void renameFile(const std::string& from, const std::string& toName, const FtpSettings& s) override;

private:
    // Opens, logs in and changes to the folder of remoteFile; remoteName receives the file name.
    std::unique_ptr<FtpSession> MakeFTPconnection(const std::string& remoteFile, const FtpSettings& server,
                                                  std::string& remoteName);
    void CloseFTPconnection(std::unique_ptr<FtpSession>& session);
    // Connects for remoteFile, runs work(session, name of the file in its folder), closes; a
    // failure is passed on with the operation's name and detail lines (label, value pairs).
    template <typename Work>
    void onRemoteFile(const char* operation, const std::string& remoteFile, const FtpSettings& server,
                      std::initializer_list<std::pair<const char*, const std::string&>> details, Work&& work);
    // Opens and logs in without raising; false when either step failed.
    static bool TryConnect(FtpSession& session, const FtpSettings& server);
    // Raises the failure of the session's last step, `operation` naming that step.
    [[noreturn]] void RaiseWinInetError(const FtpSession& session, const std::string& operation);
};

}  // namespace qel
