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

class FtpOperations : public Component {
public:
    virtual void PutFileViaFTP(const std::string& i_sSourceFile, const std::string& i_sDestinationFile,
                               const std::string& i_sSystem, const std::string& i_sSystemPort,
                               const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                               const std::string& i_sUser, const std::string& i_sPassword) = 0;
    virtual void GetFileViaFTP(const std::string& i_sSourceFile, const std::string& i_sDestinationFile,
                               const std::string& i_sSystem, const std::string& i_sSystemPort,
                               const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                               const std::string& i_sUser, const std::string& i_sPassword) = 0;
    virtual void DeleteFileViaFTP(const std::string& i_sFile, const std::string& i_sSystem,
                                  const std::string& i_sSystemPort, const std::string& i_sProxyServer,
                                  const std::string& i_sProxyPort, const std::string& i_sUser,
                                  const std::string& i_sPassword) = 0;
    virtual bool FilePresentViaFTP(const std::string& i_sFile, const std::string& i_sSystem,
                                   const std::string& i_sSystemPort, const std::string& i_sProxyServer,
                                   const std::string& i_sProxyPort, const std::string& i_sUser,
                                   const std::string& i_sPassword) = 0;
    virtual bool CheckFTPconnection(const std::string& i_sSystem, const std::string& i_sSystemPort,
                                    const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                                    const std::string& i_sUser, const std::string& i_sPassword) = 0;
    virtual bool CheckFTPconnectionToDirectory(const std::string& i_sFile, const std::string& i_sSystem,
                                               const std::string& i_sSystemPort,
                                               const std::string& i_sProxyServer,
                                               const std::string& i_sProxyPort, const std::string& i_sUser,
                                               const std::string& i_sPassword) = 0;
};

// The FTP argument group as the file operations take it: the use-FTP text and the six values.
struct FtpSettings {
    std::string useFtp, system, systemPort, proxyServer, proxyPort, login, password;
    // "true" in any letter case; everything else ("1" included) means local files.
    bool ftpMode() const;
};

}  // namespace qel
