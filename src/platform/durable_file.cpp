/*
 * Writes files so they survive a crash: writeAll pushes every byte and syncs the data,
 * replaceFileDurably writes a temporary beside the target and renames it over, and syncFolderOf
 * syncs the folder so the rename itself persists.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

int writeAll(int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write of zero bytes would make the loop spin forever, so it counts as an I/O error.
        if (written == 0) return EIO;
        done += static_cast<size_t>(written);
    }
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

int replaceFileDurably(const std::string& path, std::string_view text, mode_t mode) {
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd, text);
    // close() is checked because a failed write-back may show only there; the first error found is
    // the one kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolderOf(path);
    return 0;
}

void syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The folder of path: "." for a bare name, "/" for a file in the root, e.g. "/x" gives "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace qel
