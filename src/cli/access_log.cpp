/*
 * Writes serve's access lines either to standard output under a mutex or by appending to a file
 * opened afresh for each line. The constructor resolves the target and opens the file once to fail
 * early. write keeps an atomic flag, so the shop log hears only of changes between failing and
 * working.
 */
#include "cli/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "host/korvex_log.h"
#include "host/log_files.h"
#include "lib/error_handling.h"
#include "platform/failure.h"
#include "platform/files/errno_text.h"

namespace qel::cli {
namespace {

constexpr const char* kSource = "QelOrderProcess.Serve";

// 0 when the line is on disk, else the errno of the failure.
int appendLine(const std::string& path, const std::string& line) {
    // A fresh open per line means that, once logrotate renames the file, the next line creates and
    // fills a new one.
    const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0) return errno;
    const ssize_t written = ::write(file.get(), line.data(), line.size());
    if (written == static_cast<ssize_t>(line.size())) return 0;
    // A partial write sets no errno, so it is reported as EIO.
    return written < 0 ? errno : EIO;
}

}  // namespace

std::string defaultAccessLogPath() {
    return (std::filesystem::path(logFilePath()).parent_path() / "access.log").string();
}

// "-" maps to an empty path, meaning standard output; "" maps to the default file beside the log.
AccessLog::AccessLog(const std::string& target) : path_(target == "-" ? "" : target.empty() ? defaultAccessLogPath() : target) {
    if (path_.empty()) return;
    // Folder creation errors are ignored; the open below fails and reports the real reason.
    std::error_code ignored;
    if (const auto folder = std::filesystem::path(path_).parent_path(); !folder.empty())
        std::filesystem::create_directories(folder, ignored);
    // The descriptor is closed at once; this open only proves the file can be written before serve
    // starts.
    const FileDescriptor file(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0)
        raiseFailure(errnoNumber(errno, path_), "Cannot open the access log " + path_ + ": " + errnoText(errno));
}

std::string AccessLog::where() const {
    return path_.empty() ? "standard output" : path_;
}

void AccessLog::write(const std::string& line) {
    if (path_.empty()) {
        // The mutex keeps concurrent requests' lines whole on stdout; endl flushes each one.
        std::lock_guard lock(output_);
        std::cout << line << std::endl;
        return;
    }
    // The newline goes into the same single write, so a line and its end cannot be split.
    const int error = appendLine(path_, line + "\n");
    // Said once when writing starts failing and once when it works again, not per request.
    if (error != 0 && !failing_.exchange(true))
        LogWarning(kSource, "Cannot write the access log " + path_ + ": " + errnoText(error) +
                                "; access lines are lost until it can be written again");
    else if (error == 0 && failing_.exchange(false))
        LogInfo(kSource, "The access log " + path_ + " is written again");
}

}  // namespace qel::cli
