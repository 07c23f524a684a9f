#include "export/edi_export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace qel {

namespace {

[[noreturn]] void raiseFileError(int error, const std::string& what, const std::string& path) {
    const int32_t number = error == ENOENT   ? errnum::PathNotFound
                           : error == EACCES ? errnum::PermissionDenied
                                             : errnum::Unspecified;
    raiseFailure(number, what + " '" + path + "': " + std::strerror(error));
}

}  // namespace

EdiExportFile::EdiExportFile(std::string path) : path_(std::move(path)) {
    // O_APPEND: every write goes to the end, so a file another run left behind only grows.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) raiseFileError(errno, "Cannot open the export file", path_);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        const int error = errno;
        close();
        raiseFileError(error, "Cannot read the size of the export file", path_);
    }
    onDisk_ = static_cast<uint64_t>(status.st_size);
}

EdiExportFile::~EdiExportFile() {
    close();
}

void EdiExportFile::write(const std::string& text) {
    if (fd_ < 0) raiseFailure(errnum::InvalidCall, "The export file '" + path_ + "' is closed");
    pending_ += text;
}

void EdiExportFile::flush() {
    if (fd_ < 0) raiseFailure(errnum::InvalidCall, "The export file '" + path_ + "' is closed");
    size_t done = 0;
    int error = 0;
    while (done < pending_.size()) {
        const ssize_t written = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(written);
    }
    if (error == 0 && ::fdatasync(fd_) != 0) error = errno;
    if (error != 0) {
        // Partial messages would be read by the backend as broken orders.
        (void)::ftruncate(fd_, static_cast<off_t>(onDisk_));
        pending_.clear();
        close();
        raiseFileError(error, "Cannot write to the export file", path_);
    }
    onDisk_ += pending_.size();
    pending_.clear();
}

void EdiExportFile::truncate(uint64_t bytes) {
    if (bytes >= onDisk_) {
        if (bytes - onDisk_ < pending_.size()) pending_.resize(bytes - onDisk_);
        return;
    }
    pending_.clear();
    const int result = fd_ >= 0 ? ::ftruncate(fd_, static_cast<off_t>(bytes))
                                : ::truncate(path_.c_str(), static_cast<off_t>(bytes));
    if (result != 0) raiseFileError(errno, "Cannot shorten the export file", path_);
    onDisk_ = bytes;
}

void EdiExportFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    pending_.clear();
}

}  // namespace qel
