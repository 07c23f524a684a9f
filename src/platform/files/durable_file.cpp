#include "platform/files/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qel {
namespace {

// Writes and syncs "<path>.new" with exactly `mode`; 0 or the errno (the file removed).
int writeTemporary(const std::string& temporary, std::string_view text, mode_t mode) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd, text);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

}  // namespace

int writeAll(int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        done += static_cast<size_t>(written);
    }
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

int writeFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
    const std::string temporary = path + ".new";
    if (const int error = writeTemporary(temporary, text, mode)) return error;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolderOf(path);
    return 0;
}

int writeNewFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
    // Two writers may race for one name, processes or threads of one process (the payment
    // workers): each writes a temporary of its own.
    static std::atomic<unsigned> calls{0};
    const std::string temporary =
        path + ".new." + std::to_string(::getpid()) + "." + std::to_string(calls.fetch_add(1));
    if (const int error = writeTemporary(temporary, text, mode)) return error;
    // link() never replaces: of two writers of one name, the second gets EEXIST.
    const int error = ::link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temporary.c_str());
    if (error == 0) syncFolderOf(path);
    return error;
}

int syncFileAndFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error == 0) syncFolderOf(path);
    return error;
}

void syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace qel
