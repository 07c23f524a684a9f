// EdiExportFile: the export file the EDI order messages are written to, opened for appending
// (created when missing). The messages carry their own CR LF record ends; bytes are written as
// they are.
//
// Rules:
// - write() puts one whole message on disk (written and flushed) or raises; a failed write
//   takes its partial bytes out again and closes the file, so later writes fail too.
// - truncate() takes back what was written after a size() mark (an order that could not be
//   marked exported must not stay in the file).
// - The handle closes on destruction.
#pragma once

#include <cstdint>
#include <cstdio>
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
    bool isOpen() const { return file_ != nullptr; }
    uint64_t size() const;
    void write(const std::string& text);
    void truncate(uint64_t size);
    void close();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace qel
