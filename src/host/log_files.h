// The files of the log as logrotate leaves them: the current <log folder>/qelorder.log and the
// rotated ones beside it (qelorder.log.1, qelorder.log.2.gz, ...), read oldest first.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel {

// A descriptor of a log file or folder, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The files of the log, oldest first: rotated ones (plain or gzip) and then the current one.
std::vector<std::string> logFiles();

// Calls `line` with each line of the log files, oldest first.
void forEachLogLine(const std::function<void(std::string&)>& line);

// Calls `line` with each line of one file of the log (plain or gzip).
void forEachLineOf(const std::string& path, const std::function<void(std::string&)>& line);

// The first line of one file of the log (plain or gzip); "" when it is empty or cannot be read.
std::string firstLineOf(const std::string& path);

}  // namespace qel
