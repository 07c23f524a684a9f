#include "host/database_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "lib/error_handling.h"
#include "platform/secret_scrubber.h"

namespace qel {

std::string databasePasswordPath(const std::string& configFolder) {
    return configFolder + "/database-password";
}

void writeDatabasePassword(const std::string& configFolder, const std::string& password) {
    const std::string path = databasePasswordPath(configFolder);
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        raiseFailure(errnum::PermissionDenied, "cannot write " + temporary + ": " + std::strerror(errno));
    // The mode is set explicitly: an existing file or a umask must not leave it readable.
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, password.data(), password.size()) == static_cast<ssize_t>(password.size()) &&
        ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        raiseFailure(errnum::PermissionDenied,
                     "cannot write " + path + ": " + std::strerror(written ? errno : error));
    }
}

std::optional<std::string> readDatabasePassword(const std::string& configFolder) {
    std::ifstream in(databasePasswordPath(configFolder), std::ios::binary);
    if (!in) return std::nullopt;
    std::string password((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    registerSecret(password);
    return password;
}

}  // namespace qel
