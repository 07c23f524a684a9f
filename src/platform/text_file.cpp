#include "platform/text_file.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace qel {

namespace {

constexpr int32_t kInputPastEnd = 62;  // "Input past end of file"

[[noreturn]] void raiseOpenError(int error, const std::string& path) {
    if (error == ENOENT || error == ENOTDIR || error == EISDIR)
        raiseFailure(errnum::FileNotFound, "File not found: " + path);
    if (error == EACCES || error == EPERM || error == EWOULDBLOCK)
        raiseFailure(errnum::PermissionDenied, "Permission denied: " + path);
    raiseFailure(errnum::PathFileAccess,
                 "Path/File access error: " + path + " (" + std::strerror(error) + ")");
}

}  // namespace

TextFileReader::TextFileReader(const std::string& path, ShareLock lock) : path_(path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) raiseOpenError(errno, path);
    file_ = file;
    // fopen on a folder succeeds on Linux; reading it would fail later with a less clear error.
    int probe = std::fgetc(file_);
    if (probe == EOF && std::ferror(file_)) {
        int error = errno;
        close();
        raiseOpenError(error, path);
    }
    if (probe != EOF) std::ungetc(probe, file_);
    if (lock == ShareLock::DenyWrite && ::flock(::fileno(file_), LOCK_SH | LOCK_NB) != 0) {
        int error = errno;
        close();
        raiseOpenError(error, path);
    }
}

TextFileReader::~TextFileReader() {
    close();
}

bool TextFileReader::atEndOfStream() {
    if (!file_) return true;
    int next = std::fgetc(file_);
    if (next == EOF) return true;
    std::ungetc(next, file_);
    return false;
}

std::string TextFileReader::readLine() {
    if (atEndOfStream()) raiseFailure(kInputPastEnd, "Input past end of file: " + path_);
    std::string line;
    for (int c = std::fgetc(file_); c != EOF && c != '\n'; c = std::fgetc(file_))
        line.push_back(static_cast<char>(c));
    if (std::ferror(file_)) raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void TextFileReader::close() {
    if (!file_) return;
    // Closing the descriptor releases its flock as well.
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace qel
