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
// - cut() takes whole messages out of the middle of the file: the file is rewritten beside
//   itself and renamed over, so that a crash leaves either the old or the new file. What is cut
//   off the end is truncated instead, which needs no room on the disk.
// - The handle closes on destruction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
    // Removes the byte ranges [first, second) (sorted, not overlapping); nothing may be pending.
    void cut(const std::vector<std::pair<uint64_t, uint64_t>>& cuts);
    void close();

private:
    std::string path_;
    int fd_ = -1;
    uint64_t onDisk_ = 0;
    std::string pending_;
};

// A message in an export file: it begins with a record line "ENV" + separator + order id +
// separator and runs to the next such line or the end of the file.
struct EdiMessageAt {
    std::string orderId;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The messages of the file from offset from (a message's start) on, in file order.
std::vector<EdiMessageAt> findEdiMessages(const std::string& path, const std::string& fieldSeparator,
                                          uint64_t from = 0);

}  // namespace qel
