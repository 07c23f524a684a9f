/*
 * Opens text files through stdio with flock advisory locks and turns open and I/O failures into
 * component failures with file error numbers. A TextFileReader owns a FILE* opened "rb",
 * optionally under a shared lock. Its read methods share one stream position, and atEndOfStream
 * peeks one byte and puts it back. A TextWriter is built only by create or append, both through
 * open, which takes the exclusive lock before anything is truncated. Its move operations hand the
 * stream on so that one object closes it.
 */
#include "platform/files/text_file.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/files/errno_text.h"
#include "platform/failure.h"

namespace qel {

namespace {

constexpr int32_t kInputPastEnd = 62;  // "Input past end of file"

// A missing entry, a non-folder inside the path, or a folder where a file was expected all count
// as file not found; a lock held elsewhere (EWOULDBLOCK) or refused access counts as permission
// denied; anything else also carries the system's text.
[[noreturn]] void raiseOpenError(int error, const std::string& path) {
    if (error == ENOENT || error == ENOTDIR || error == EISDIR)
        raiseFailure(errnum::FileNotFound, "File not found: " + path);
    if (error == EACCES || error == EPERM || error == EWOULDBLOCK)
        raiseFailure(errnum::PermissionDenied, "Permission denied: " + path);
    raiseFailure(errnum::PathFileAccess,
                 "Path/File access error: " + path + " (" + errnoText(error) + ")");
}

}  // namespace

TextFileReader::TextFileReader(const std::string& path, ShareLock lock) : path_(path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) raiseOpenError(errno, path);
    // Stored before the probe so that close() can release the handle when a later step fails.
    file_ = file;
    // fopen on a folder succeeds on Linux; reading it would fail later with a less clear error.
    int probe = std::fgetc(file_);
    if (probe == EOF && std::ferror(file_)) {
        // errno is saved before close(), whose fclose may overwrite it.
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
    // A closed reader behaves as if at its end, so readLine on it raises 62.
    if (!file_) return true;
    int next = std::fgetc(file_);
    if (next == EOF) return true;
    std::ungetc(next, file_);
    return false;
}

std::string TextFileReader::readLine() {
    // Checking first tells the end of the file apart from an empty line: "\n" gives "", while a
    // file already at its end raises.
    if (atEndOfStream()) raiseFailure(kInputPastEnd, "Input past end of file: " + path_);
    // One locked read per line, not one per character.
    char* buffer = nullptr;
    size_t capacity = 0;
    // getline allocates and grows the buffer itself; the returned length counts the LF and keeps
    // any NUL byte inside the line, which a C-string copy would cut off.
    const ssize_t length = ::getline(&buffer, &capacity, file_);
    std::string line(buffer != nullptr && length > 0 ? buffer : "",
                     length > 0 ? static_cast<size_t>(length) : 0);
    std::free(buffer);
    // A read error after part of a line raises rather than return the fragment.
    if (std::ferror(file_)) raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path_);
    // One LF and then one CR are taken off the end only: "one\r\n" gives "one", while a CR inside
    // the line, as in "three\rx", stays.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string TextFileReader::readAll() {
    std::string text;
    if (!file_) return text;
    char buffer[65536];
    // Reads 64 KiB chunks until fread gives 0, which happens both at the end and on an error;
    // ferror then tells the two apart.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, got);
    if (std::ferror(file_)) raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path_);
    return text;
}

size_t TextFileReader::read(char* into, size_t room) {
    if (!file_) return 0;
    const size_t got = std::fread(into, 1, room, file_);
    // A short read that still delivered bytes is answered as is; only a read of nothing with the
    // error flag set raises.
    if (got == 0 && std::ferror(file_))
        raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path_);
    return got;
}

std::string TextFileReader::readAt(uint64_t offset, size_t length) {
    // A successful seek clears the end-of-file state, so reading can start again at the offset
    // after an earlier read reached the end.
    if (!file_ || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
        raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path_);
    std::string text(length, '\0');
    // The string shrinks to what was read, so an offset past the end gives "".
    text.resize(read(text.data(), length));
    return text;
}

void TextFileReader::close() {
    if (!file_) return;
    // Closing the descriptor releases its flock as well.
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace qel

namespace qel {

TextWriter TextWriter::open(const std::string& path, const char* mode) {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file) {
        int error = errno;
        // "wb" creates a missing file, so ENOENT there means a folder of the path is missing; with
        // "r+b" the same errno means the file itself is missing and becomes 53.
        if (error == ENOENT && std::string_view(mode) == "wb")
            raiseFailure(errnum::PathNotFound, "Path not found: " + path);
        raiseOpenError(error, path);
    }
    TextWriter writer(file, path);
    if (::flock(::fileno(file), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        // The writer's handle is cleared before the manual fclose so that its destructor does not
        // close the stream a second time.
        writer.file_ = nullptr;
        std::fclose(file);
        raiseOpenError(error, path);
    }
    return writer;
}

TextWriter TextWriter::create(const std::string& path) {
    // Opened without truncating, so that a file locked by a reader is refused before it is emptied.
    TextWriter writer = open(path, std::filesystem::exists(path) ? "r+b" : "wb");
    // Truncation comes only after open has taken the exclusive lock, and it is what empties a file
    // opened "r+b".
    if (::ftruncate(::fileno(writer.file_), 0) != 0)
        raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path);
    return writer;
}

TextWriter TextWriter::append(const std::string& path) {
    TextWriter writer = open(path, "r+b");
    // "r+b" writes at the current position, so the stream is moved to the end once and the text
    // goes after the old bytes.
    std::fseek(writer.file_, 0, SEEK_END);
    return writer;
}

// The moved-from writer is left without a handle, so only one destructor closes the stream.
TextWriter::TextWriter(TextWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

TextWriter& TextWriter::operator=(TextWriter&& other) noexcept {
    if (this != &other) {
        // The stream this writer held is closed first; a failure there is not reported, unlike in
        // close().
        if (file_) std::fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

TextWriter::~TextWriter() {
    if (file_) std::fclose(file_);
}

void TextWriter::write(std::string_view text) {
    if (!file_) raiseFailure(errnum::PathFileAccess, "Path/File access error: the file is closed");
    // fwrite buffers, so a write that fails on disk may only show up in close(), which checks the
    // flush.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path_);
}

void TextWriter::writeLine(std::string_view text) {
    write(text);
    write("\r\n");
}

void TextWriter::close() {
    if (!file_) return;
    // file_ is cleared first, so the writer counts as closed even when the failure below is
    // raised.
    std::FILE* file = std::exchange(file_, nullptr);
    bool failed = std::fflush(file) != 0;
    // fclose runs even after a failed flush, so the handle is released either way; either failure
    // raises.
    failed = std::fclose(file) != 0 || failed;
    if (failed) raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path_);
}

}  // namespace qel
