/*
 * Loads the PEM text of a TLS key and certificate, raising a plain reason when either cannot be
 * used. readTlsFiles needs both paths and a key private to its owner. Only then does it read each
 * file through readPem, which bounds the size and looks for a PEM marker.
 */
#include "requisition/tls_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/failure.h"
#include "platform/files/errno_text.h"

namespace qel {
namespace {

constexpr size_t kLargestPem = 1024 * 1024;

std::string readPem(const std::string& path, const std::string& what) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseFailure(errnum::PermissionDenied,
                     "cannot read the " + what + " " + path + ": " + errnoText(errno));
    std::string text;
    char buffer[8192];
    ssize_t got = 0;
    // Reading stops once more than kLargestPem bytes are held, so an oversized file is refused
    // without being read to its end.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kLargestPem)
        text.append(buffer, got);
    // errno is kept before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    if (got < 0)
        raiseFailure(errnum::PermissionDenied,
                     "cannot read the " + what + " " + path + ": " + errnoText(error));
    if (text.size() > kLargestPem)
        raiseFailure(errnum::InvalidCall, "the " + what + " " + path + " is too large for PEM");
    // Only the marker is looked for, not a whole valid block; an empty file fails here.
    if (text.find("-----BEGIN ") == std::string::npos)
        raiseFailure(errnum::InvalidCall, "the " + what + " " + path + " holds no PEM block (-----BEGIN …)");
    return text;
}

}  // namespace

TlsMaterial readTlsFiles(const std::string& certificateFile, const std::string& keyFile) {
    if (certificateFile.empty() || keyFile.empty())
        raiseFailure(errnum::InvalidCall, "--tls-cert and --tls-key go together: give both");
    struct stat info {};
    if (::stat(keyFile.c_str(), &info) != 0)
        raiseFailure(errnum::PermissionDenied,
                     "cannot read the TLS key " + keyFile + ": " + errnoText(errno));
    // Any group or other permission bit refuses the key, so 0600 and 0400 pass and 0640 does not.
    // The mode is shown as four octal digits.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        raiseFailure(errnum::PermissionDenied, "the TLS key " + keyFile +
                                                   " may be read by other users (mode " + mode +
                                                   "); make it private: chmod 600 " + keyFile);
    }
    TlsMaterial material;
    material.keyPem = readPem(keyFile, "TLS key");
    material.certificatePem = readPem(certificateFile, "TLS certificate");
    return material;
}

}  // namespace qel
