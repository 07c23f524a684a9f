// Text files as the component reads and writes them (the shop's text streams): single-byte text,
// bytes kept as they are, no code-page conversion.
//
// Rules:
// - Lines end at LF; a CR right before the LF is removed. The last line needs no LF.
// - Opening with a share lock takes an advisory lock on the file (flock): a reader's lock
//   (DenyWrite) lets other readers in and keeps out anybody who takes a writer's lock. A lock
//   held elsewhere fails at once with 70 "Permission denied" instead of waiting.
// - A file that does not exist fails with 53 "File not found". Handles close on destruction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qel {

enum class ShareLock { None, DenyWrite };

// Reads an existing text file line by line (never creates it).
class TextFileReader {
public:
    explicit TextFileReader(const std::string& path, ShareLock lock = ShareLock::None);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    bool atEndOfStream();
    // The next line without its line end; raises 62 "Input past end of file" at the end.
    std::string readLine();
    // The rest of the file as it is, line ends included ("" at the end).
    std::string readAll();
    // Up to `room` bytes of the rest of the file as they are; 0 at the end.
    size_t read(char* into, size_t room);
    // `length` bytes from `offset` on (fewer at the end of the file); the next reads go on from there.
    std::string readAt(uint64_t offset, size_t length);
    // Releases the lock and the handle; harmless when already closed.
    void close();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

// Writes a text file (the shop's text stream opened for writing or appending). The writer holds
// a writer's lock (flock, exclusive) while open, so a reader's DenyWrite lock and a writer
// exclude each other; a lock held elsewhere fails at once with 70 "Permission denied".
// A folder of the path that is missing fails with 76 "Path not found".
class TextWriter {
public:
    // Creates the file, or empties it when it exists.
    static TextWriter create(const std::string& path);
    // Opens an existing file for adding at its end; a missing file fails with 53.
    static TextWriter append(const std::string& path);

    TextWriter(TextWriter&& other) noexcept;
    TextWriter& operator=(TextWriter&& other) noexcept;
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    // Writes the bytes as they are; line ends are the caller's.
    void write(std::string_view text);
    // Writes the text and CR LF, as the shop's text streams end their lines.
    void writeLine(std::string_view text);
    // Flushes and closes; a failure to write the buffered text is raised. Harmless when closed.
    void close();

private:
    TextWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    static TextWriter open(const std::string& path, const char* mode);
    std::FILE* file_ = nullptr;
    std::string path_;
};

}  // namespace qel
