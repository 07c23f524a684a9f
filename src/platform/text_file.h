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

#include <cstdio>
#include <string>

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
    // Releases the lock and the handle; harmless when already closed.
    void close();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

}  // namespace qel
