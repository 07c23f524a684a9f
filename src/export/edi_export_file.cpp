/*
 * Keeps an append-only export file as an open descriptor plus an in-memory buffer of unflushed
 * bytes, and tracks the on-disk size itself, so that size(), truncate() and cut() work in absolute
 * byte offsets. write() only buffers and flush() appends the buffer; when that fails, the file is
 * shortened back to the last known size and closed. truncate() and cut() take bytes back, cut() by
 * rewriting the kept bytes into a replacement file and reopening it. findEdiMessages scans the
 * file line by line for ENV records and gives each message's order id, offset and length.
 */
#include "export/edi_export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"

namespace qel {

namespace {

// Maps errno to a failure number: ENOENT and EACCES get their own numbers, and every other error
// is Unspecified. The message ends with the errno text.
[[noreturn]] void raiseFileError(int error, const std::string& what, const std::string& path) {
    const int32_t number = error == ENOENT   ? errnum::PathNotFound
                           : error == EACCES ? errnum::PermissionDenied
                                             : errnum::Unspecified;
    raiseFailure(number, what + " '" + path + "': " + errnoText(error));
}

}  // namespace

EdiExportFile::EdiExportFile(std::string path) : path_(std::move(path)) {
    // O_APPEND: every write goes to the end, so a file another run left behind only grows.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) raiseFileError(errno, "Cannot open the export file", path_);
    // The size found here is where onDisk_ starts; from then on it is only advanced by flush() and
    // set by truncate() and cut().
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        // errno is saved before close(), because close() could overwrite it.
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
    if (const int error = writeAll(fd_, pending_); error != 0) {
        // Partial messages would be read by the backend as broken orders.
        (void)::ftruncate(fd_, static_cast<off_t>(onDisk_));
        pending_.clear();
        close();
        raiseFileError(error, "Cannot write to the export file", path_);
    }
    // onDisk_ advances only after a complete write, so it always marks the end of the last good
    // flush, which is what a failed flush truncates back to.
    onDisk_ += pending_.size();
    pending_.clear();
}

// bytes is an absolute file size. At or beyond onDisk_, only pending bytes are dropped and the
// disk is untouched: with onDisk_ 100 and 30 pending, truncate(110) keeps 10 pending bytes and
// truncate(140) keeps all 30.
void EdiExportFile::truncate(uint64_t bytes) {
    if (bytes >= onDisk_) {
        if (bytes - onDisk_ < pending_.size()) pending_.resize(bytes - onDisk_);
        return;
    }
    pending_.clear();
    // Below onDisk_, all pending bytes go and the file itself shrinks; when the handle is already
    // closed, the file is shortened by its path.
    const int result = fd_ >= 0 ? ::ftruncate(fd_, static_cast<off_t>(bytes))
                                : ::truncate(path_.c_str(), static_cast<off_t>(bytes));
    if (result != 0) raiseFileError(errno, "Cannot shorten the export file", path_);
    if (fd_ >= 0) (void)::fdatasync(fd_);
    onDisk_ = bytes;
}

void EdiExportFile::cut(const std::vector<std::pair<uint64_t, uint64_t>>& cuts) {
    if (cuts.empty()) return;
    if (!pending_.empty())
        raiseFailure(errnum::InvalidCall, "The export file '" + path_ + "' has unwritten messages");
    // Neighbouring ranges are one; a cut that reaches the end is a truncation, which needs no
    // room on the disk (a whole batch taken out again on a full disk).
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // Merges ranges that touch or overlap, which relies on sorted input: [0,10), [10,20), [30,40)
    // become [0,20), [30,40).
    for (const auto& range : cuts) {
        if (!ranges.empty() && range.first <= ranges.back().second) {
            ranges.back().second = std::max(ranges.back().second, range.second);
        } else {
            ranges.push_back(range);
        }
    }
    // With onDisk_ 40 and a last range of [30,40), the file is simply truncated to 30.
    if (ranges.back().second >= onDisk_) {
        const uint64_t end = ranges.back().first;
        ranges.pop_back();
        // The end first, which frees room, then the middle (rewritten beside itself).
        truncate(end);
        if (ranges.empty()) return;
    }

    // Everything that is not cut is read back whole and copied into kept.
    std::ifstream in(path_, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) raiseFileError(errno, "Cannot read the export file", path_);
    std::string kept;
    kept.reserve(content.size());
    uint64_t at = 0;
    for (const auto& [first, second] : ranges) {
        if (first > at) kept.append(content, at, first - at);
        at = std::max(at, second);
    }
    if (at < content.size()) kept.append(content, at, std::string::npos);

    struct stat status {};
    // The new file takes the permission bits of the open file, or 0666 when the handle is closed
    // or fstat fails.
    const mode_t mode = fd_ >= 0 && ::fstat(fd_, &status) == 0 ? (status.st_mode & 07777) : 0666;
    if (const int error = writeFileAtomically(path_, kept, mode))
        raiseFileError(error, "Cannot rewrite the export file", path_);
    // The old descriptor still refers to the replaced file, so the path is reopened without
    // O_CREAT to append to the new one.
    close();
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) raiseFileError(errno, "Cannot open the export file", path_);
    onDisk_ = kept.size();
}

void EdiExportFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    pending_.clear();
}

// Offsets assume that each line ended with one LF, and a CR before it stays in line and counts.
// With ENV lines at 0 and 120 and data ending at 300, the lengths are 120 and 180. An ENV line
// without a second separator gets an empty order id.
std::vector<EdiMessageAt> findEdiMessages(const std::string& path, const std::string& fieldSeparator,
                                          uint64_t from) {
    std::vector<EdiMessageAt> found;
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(from));
    const std::string tag = "ENV" + fieldSeparator;
    std::string line;
    uint64_t offset = from;
    while (std::getline(file, line)) {
        if (line.compare(0, tag.size(), tag) == 0) {
            const size_t end = line.find(fieldSeparator, tag.size());
            if (!found.empty()) found.back().length = offset - found.back().offset;
            found.push_back(
                {end == std::string::npos ? std::string() : line.substr(tag.size(), end - tag.size()), offset,
                 0});
        }
        // The last line gets no extra byte when getline reached the end without an LF.
        offset += line.size() + (file.eof() ? 0 : 1);
    }
    if (!found.empty()) found.back().length = offset - found.back().offset;
    return found;
}

}  // namespace qel
