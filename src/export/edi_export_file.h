// EdiExportFile: the export file the EDI order messages are written to, opened for appending
// (created when missing). The messages carry their own CR LF record ends; bytes are written as
// they are.
//
// Rules:
// - write() adds a whole message to the pending bytes; flush() puts everything pending on disk
//   (written and synced) or raises. A failed flush takes its partial bytes out again and closes
//   the file, so later writes fail too. Pending bytes that were never flushed are dropped when
//   the file closes: their orders were not marked exported.
// - size() counts the pending bytes too. It is tracked from the size found at opening, so the
//   file system is not asked on every write (one run writes the file at a time).
// - truncate() takes back what was written after a size() mark, pending or already on disk
//   (an order that could not be marked exported must not stay in the file).
// - The handle closes on destruction.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

class EdiExportFile {
public:
    // Opens path for appending, creating it when missing; raises when that is not possible.
    explicit EdiExportFile(std::string path);
    ~EdiExportFile();
    EdiExportFile(const EdiExportFile&) = delete;
    EdiExportFile& operator=(const EdiExportFile&) = delete;

    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }
    uint64_t size() const { return onDisk_ + pending_.size(); }
    void write(const std::string& text);
    void flush();
    void truncate(uint64_t size);
    void close();

private:
    std::string path_;
    int fd_ = -1;
    uint64_t onDisk_ = 0;
    std::string pending_;
};

}  // namespace qel
