// The FTP class's public face (ProgID "QelOrderProcess.FTP"), for the callers that create it by
// ProgID: file handling, the semaphore handshake, the export and the confirmation import.
//
// Every operation opens its own connection, does one thing and closes it. The six connection
// values always come in the order server, port, proxy server, proxy port, user, password.
// Put/Get/Delete/FilePresent raise a Failure (number 0x80040000) with detail lines; the two
// Check operations never raise.
#pragma once

#include <string>

#include "platform/registry.h"

namespace qel {

inline constexpr const char* kFtpProgId = "QelOrderProcess.FTP";

// A text switch of an export-file definition (USEFTP, USEEDISEMAPHORE): on exactly when its
// text, lower-cased, is "true" ("1" and " true" are off). The text is parsed once, when the
// switch is made; it is kept as given for the log lines and the operations that take it as text.
class TextFlag {
public:
    TextFlag() = default;
    // Implicit on purpose: a switch is its text, read once.
    TextFlag(const std::string& text);
    TextFlag(const char* text) : TextFlag(std::string(text)) {}
    const std::string& text() const { return text_; }
    bool on() const { return on_; }

private:
    std::string text_;
    bool on_ = false;
};

// The FTP argument group in one value: the use-FTP switch and the six connection values.
struct FtpSettings {
    TextFlag useFtp;
    std::string system, systemPort, proxyServer, proxyPort, login, password;
    // Whether the files lie on the FTP server ("true" in any letter case; "1" means local files).
    bool ftpMode() const { return useFtp.on(); }
};

class FtpOperations : public Component {
public:
    virtual void PutFileViaFTP(const std::string& sourceFile, const std::string& destinationFile,
                               const std::string& host, const std::string& hostPort,
                               const std::string& proxyServer, const std::string& proxyPort,
                               const std::string& user, const std::string& password) = 0;
    virtual void GetFileViaFTP(const std::string& sourceFile, const std::string& destinationFile,
                               const std::string& host, const std::string& hostPort,
                               const std::string& proxyServer, const std::string& proxyPort,
                               const std::string& user, const std::string& password) = 0;
    virtual void DeleteFileViaFTP(const std::string& remoteFile, const std::string& host,
                                  const std::string& hostPort, const std::string& proxyServer,
                                  const std::string& proxyPort, const std::string& user,
                                  const std::string& password) = 0;
    virtual bool FilePresentViaFTP(const std::string& remoteFile, const std::string& host,
                                   const std::string& hostPort, const std::string& proxyServer,
                                   const std::string& proxyPort, const std::string& user,
                                   const std::string& password) = 0;
    virtual bool CheckFTPconnection(const std::string& host, const std::string& hostPort,
                                    const std::string& proxyServer, const std::string& proxyPort,
                                    const std::string& user, const std::string& password) = 0;
    virtual bool CheckFTPconnectionToDirectory(const std::string& remoteFile, const std::string& host,
                                               const std::string& hostPort,
                                               const std::string& proxyServer,
                                               const std::string& proxyPort, const std::string& user,
                                               const std::string& password) = 0;
    // Uploads sourceFile under exactly remoteFile (replacing it, no temporary name), for a caller
    // that records the complete upload before it renames the file itself; raises like Put.
    virtual void putFileAs(const std::string& sourceFile, const std::string& remoteFile,
                           const FtpSettings& s) = 0;
    // Renames the remote file `from` to `toName` in from's folder; raises like Put.
    virtual void renameFile(const std::string& from, const std::string& toName, const FtpSettings& s) = 0;
    // The operations above with the connection values taken from one settings value (its
    // use-FTP switch is not looked at: the caller has chosen FTP).
    void putFile(const std::string& sourceFile, const std::string& destinationFile, const FtpSettings& s);
    void getFile(const std::string& sourceFile, const std::string& destinationFile, const FtpSettings& s);
    void deleteFile(const std::string& file, const FtpSettings& s);
    bool filePresent(const std::string& file, const FtpSettings& s);
    bool checkConnection(const FtpSettings& s);
    bool checkConnectionToDirectory(const std::string& file, const FtpSettings& s);
};

}  // namespace qel
