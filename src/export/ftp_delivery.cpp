/*
 * Carries out the FTP hand-off of a staged export file in steps recorded on disk. deliver()
 * records "sending", uploads under the temporary name, records "sent", renames to the final name
 * and then calls finish(). settle() reads a record an earlier run left and, by asking the server
 * which names exist, completes the rename, drops the record or leaves the delivery open. The
 * record file beside the staged file is the only state shared between runs.
 */
#include "export/ftp_delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/error_handling.h"
#include "lib/file_handling.h"
#include "lib/sales.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"
#include "platform/variant.h"

namespace qel {

namespace {

namespace fs = std::filesystem;

// Source name of the log entries settle() writes.
constexpr const char* kSource = "WebOrderExport.ProcessOrders";

// Turns an errno-style code into a PathFileAccess failure that names the step and the path; it
// never returns.
[[noreturn]] void raiseRecordError(int error, const std::string& what, const std::string& path) {
    raiseFailure(errnum::PathFileAccess, what + " '" + path + "': " + errnoText(error));
}

// renameFile is given only the file-name part of the final remote path.
std::string fileNameOf(const std::string& remotePath) {
    std::string folder, fileName;
    getDirectoryAndFileFromFilePath(remotePath, folder, fileName);
    return fileName;
}

}  // namespace

// recordFile_ is built from stagedFile_ after the move; this works because stagedFile_ is declared
// before recordFile_. Every FtpDelivery for one staged file therefore uses the same record.
FtpDelivery::FtpDelivery(std::string stagedFile, std::string remoteFile, FtpSettings server)
    : stagedFile_(std::move(stagedFile)),
      remoteFile_(trim(remoteFile)),
      server_(std::move(server)),
      recordFile_(stagedFile_ + ".delivery") {}

// The staged path is written for reference only: read() does not take the "staged" key back.
void FtpDelivery::write(const Record& record) const {
    const std::string text = "phase=" + record.phase + "\nstaged=" + stagedFile_ + "\nremote=" + record.remote +
                             "\ntemporary=" + record.temporary + "\nsize=" + record.size + "\n";
    // A nonzero result is treated as an errno value and raised.
    if (const int error = writeFileAtomically(recordFile_, text, 0600))
        raiseRecordError(error, "Cannot write the delivery record", recordFile_);
}

// A record that cannot be opened gives false and leaves record as it was. Lines without '=' and
// unknown keys are skipped, a repeated key keeps its last value, and a missing key leaves its
// field unchanged.
bool FtpDelivery::read(Record& record) const {
    std::ifstream in(recordFile_);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "phase") record.phase = value;
        if (key == "remote") record.remote = value;
        if (key == "temporary") record.temporary = value;
        if (key == "size") record.size = value;
    }
    return true;
}

// std::filesystem::remove reports no error for a file already gone, so after a kill between the
// two removals a later settle() can run finish() again.
void FtpDelivery::finish() const {
    std::error_code error;
    fs::remove(stagedFile_, error);
    if (error) raiseRecordError(error.value(), "Cannot remove the delivered export file", stagedFile_);
    syncFolderOf(stagedFile_);
    fs::remove(recordFile_, error);
    if (error) raiseRecordError(error.value(), "Cannot remove the delivery record", recordFile_);
    syncFolderOf(recordFile_);
}

FtpDelivery::Settled FtpDelivery::settle() {
    openReason_.clear();
    Record record;
    if (!read(record)) return Settled::Nothing;
    if (record.phase != "sent") {
        // Never renamed: nothing reached the final name. The staged file goes up again.
        std::error_code ignored;
        // Errors are ignored here: a record left behind is only read again by the next settle().
        fs::remove(recordFile_, ignored);
        syncFolderOf(recordFile_);
        return Settled::Nothing;
    }
    // A "sent" record must name both remote paths before the server is asked about them.
    if (record.remote.empty() || record.temporary.empty())
        raiseFailure(errnum::PathFileAccess, "The delivery record '" + recordFile_ + "' is incomplete");
    auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
    // When both names exist, the final name is still taken by the backend's previous file, so
    // nothing is renamed and openReason_ says why.
    if (ftp->filePresent(record.temporary, server_)) {
        if (ftp->filePresent(record.remote, server_)) {
            openReason_ = "the upload of '" + stagedFile_ + "' waits under " + record.temporary + " on " +
                          trim(server_.system) + " while " + record.remote + " is still there";
            return Settled::Open;
        }
        ftp->renameFile(record.temporary, fileNameOf(record.remote), server_);
        finish();
        LogInfo(kSource, "The export file staged in '" + stagedFile_ + "' (" + record.size +
                             " bytes), uploaded by an interrupted run, now has its final name " + record.remote +
                             " on system " + trim(server_.system));
        return Settled::Delivered;
    }
    // The temporary name is gone: the rename was done before the run ended.
    finish();
    LogInfo(kSource, "The export file staged in '" + stagedFile_ + "' (" + record.size +
                         " bytes) was delivered as " + record.remote + " on system " + trim(server_.system) +
                         " by an interrupted run; it is not sent again");
    return Settled::Delivered;
}

// The size is read before any record exists, so a missing staged file raises with nothing written.
// The record says "sent" only after putFileAs has returned. Any failing step raises and leaves the
// latest record for settle().
void FtpDelivery::deliver() {
    std::error_code error;
    const auto size = fs::file_size(stagedFile_, error);
    if (error) raiseRecordError(error.value(), "Cannot read the staged export file", stagedFile_);
    Record record{"sending", remoteFile_, remoteFile_ + ".part", std::to_string(size)};
    write(record);
    auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
    ftp->putFileAs(stagedFile_, record.temporary, server_);
    record.phase = "sent";
    write(record);
    ftp->renameFile(record.temporary, fileNameOf(record.remote), server_);
    finish();
}

}  // namespace qel
