/*
 * Defines how TextFlag parses its text, and the FtpSettings wrappers of FtpOperations. Each
 * wrapper spreads one settings value into the positional virtual operation in the order server,
 * port, proxy server, proxy port, login, password. No wrapper looks at the useFtp switch.
 */
#include "lib/ftp_operations.h"
#include "platform/variant.h"

namespace qel {

// Parsed once, without trimming: "TRUE" is on, while "1" and " true" are off. text_ keeps the text
// as given for log lines.
TextFlag::TextFlag(const std::string& text) : text_(text), on_(toLower(text) == "true") {}

void FtpOperations::putFile(const std::string& sourceFile, const std::string& destinationFile,
                            const FtpSettings& s) {
    // Every argument is a string, so a swapped position still compiles. The order must match the
    // virtual operation's parameters.
    PutFileViaFTP(sourceFile, destinationFile, s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login,
                  s.password);
}

void FtpOperations::getFile(const std::string& sourceFile, const std::string& destinationFile,
                            const FtpSettings& s) {
    GetFileViaFTP(sourceFile, destinationFile, s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login,
                  s.password);
}

void FtpOperations::deleteFile(const std::string& file, const FtpSettings& s) {
    DeleteFileViaFTP(file, s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login, s.password);
}

bool FtpOperations::filePresent(const std::string& file, const FtpSettings& s) {
    return FilePresentViaFTP(file, s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login, s.password);
}

bool FtpOperations::checkConnection(const FtpSettings& s) {
    return CheckFTPconnection(s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login, s.password);
}

bool FtpOperations::checkConnectionToDirectory(const std::string& file, const FtpSettings& s) {
    return CheckFTPconnectionToDirectory(file, s.system, s.systemPort, s.proxyServer, s.proxyPort, s.login,
                                         s.password);
}

}  // namespace qel
