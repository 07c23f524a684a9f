#include "export/edi_export_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    // "ab": every write goes to the end, so a file another run left behind only grows.
    file_ = std::fopen(path_.c_str(), "ab");
    if (!file_) raiseFileError(errno, "Cannot open the export file", path_);
}

EdiExportFile::~EdiExportFile() {
    close();
}

uint64_t EdiExportFile::size() const {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path_, error);
    if (error) raiseFileError(error.value(), "Cannot read the size of the export file", path_);
    return bytes;
}

void EdiExportFile::write(const std::string& text) {
    if (!file_) raiseFailure(errnum::InvalidCall, "The export file '" + path_ + "' is closed");
    const uint64_t before = size();
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
    if (!written) {
        const int error = errno;
        std::clearerr(file_);
        close();
        // A partial message would be read by the backend as a broken order.
        std::error_code ignored;
        std::filesystem::resize_file(path_, before, ignored);
        raiseFileError(error, "Cannot write to the export file", path_);
    }
}

void EdiExportFile::truncate(uint64_t bytes) {
    if (file_) std::fflush(file_);
    std::error_code error;
    std::filesystem::resize_file(path_, bytes, error);
    if (error) raiseFileError(error.value(), "Cannot shorten the export file", path_);
}

void EdiExportFile::close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace qel
