// The certificate and key `qelorder serve --tls-cert FILE --tls-key FILE` serves HTTPS with.
//
// Rules:
// - Both files are PEM. The key file must be readable by its owner only (mode 0600 or 0400):
//   a key others can read is refused before the server starts, with the command that mends it.
// - An unreadable or empty file is refused naming the file and the reason.
// - TLS 1.2 and 1.3 only (kTlsPriorities, GnuTLS's priority string): older versions are refused
//   in the handshake.
#pragma once

#include <string>

namespace qel {

inline constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

struct TlsMaterial {
    std::string certificatePem;
    std::string keyPem;
    bool enabled() const { return !certificatePem.empty(); }
};

// Reads both files; raises with a plain reason when one cannot be used.
TlsMaterial readTlsFiles(const std::string& certificateFile, const std::string& keyFile);

}  // namespace qel
