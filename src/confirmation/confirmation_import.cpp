#include "confirmation/confirmation_import.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "confirmation/confirmation_readers.h"
#include "confirmation/confirmation_report.h"
#include "confirmation/confirmation_update.h"
#include "confirmation/rejected_lines.h"
#include "lib/error_capture.h"
#include "lib/error_handling.h"
#include "lib/file_handling.h"
#include "lib/ftp_operations.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "orders/step_errors.h"
#include "platform/failure.h"
#include "platform/files/text_file.h"

namespace qel {

namespace {

// A local confirmation folder that is missing, a file or closed to this user would hide every
// confirmation the backend writes there: the import would find "no file" run after run.
void checkConfirmationFolder(const std::string& file) {
    const std::filesystem::path folder = std::filesystem::path(replaceAll(file, "\\", "/")).parent_path();
    if (folder.empty()) return;
    const std::string name = folder.string();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found)
        raiseFailure(errnum::PathNotFound, "the confirmation folder " + name + " does not exist");
    if (error && status.type() == std::filesystem::file_type::none)
        raiseFailure(errnum::PathFileAccess, "the confirmation folder " + name + " cannot be read: " + error.message());
    if (!std::filesystem::is_directory(status))
        raiseFailure(errnum::PathNotFound, "the confirmation folder " + name + " is not a folder");
    if (::access(name.c_str(), R_OK | X_OK) != 0)
        raiseFailure(errnum::PermissionDenied,
                     "the confirmation folder " + name + " cannot be read by this user (permission denied)");
}

// Where the confirmation file is read: the configured path, or its copy fetched over FTP into the
// temporary EDI folder.
std::string fetchedConfirmationFile(const std::string& confirmationFile, const FtpSettings& ftp) {
    if (!ftp.ftpMode()) return trim(confirmationFile);
    std::string folder, fileName;
    getDirectoryAndFileFromFilePath(confirmationFile, folder, fileName);
    const std::string tempFolder = getTempEDIPath();
    // Without the staging folder the copy would land in the file system's root.
    if (tempFolder.empty() || fileName.empty())
        raiseFailure(errnum::PathNotFound, "Path not found: no local place for the confirmation file '" +
                                               trim(confirmationFile) + "'");
    const std::string localPath = tempFolder + "/" + fileName;
    Sls_GetComponent<FtpOperations>(kFtpProgId)->getFile(confirmationFile, localPath, ftp);
    return localPath;
}

}  // namespace

StepReport ConfirmationImport::run(const ExportFileDefinition& definition) {
    StepReport step;
    step.step = "confirm";
    const ErrorCapture capture;
    confirmedCount_ = 0;
    const std::string& confirmationFile = definition.confirmationFileName;
    const FtpSettings& ftp = definition.ftp;

    ConfirmationReport report;
    report.file = trim(confirmationFile);
    bool found = false;  // a file was there to import
    const auto failed = [&]() -> Info {
        report.failure = currentFailure().Description;
        return report.failure;
    };
    const bool done = guardLog(
        "QelOrderProcess.WebOrderConfirmation.Run",
        [&] {
            if (!ftp.ftpMode()) checkConfirmationFolder(report.file);
            found = true;  // from here on a failure is reported, whether or not a file was there
            if (!isFilePresent(confirmationFile, ftp)) {
                found = false;
                return;
            }
            const std::string localPath = fetchedConfirmationFile(confirmationFile, ftp);
            if (!std::filesystem::is_regular_file(localPath)) {
                found = false;
                return;
            }

            // Keeps other processes from writing the file while it is imported: the lines that
            // cannot be applied are read back from it.
            std::optional<TextFileReader> locked(std::in_place, localPath, ShareLock::DenyWrite);
            const ConfirmationMap confirmations = definition.confirmationMessageType == "1"
                                                      ? readConfirmationXmlFile(localPath)
                                                      : readConfirmationEdiFile(localPath, definition.ediFieldSeparator);

            std::vector<RejectedConfirmation> rejected;
            if (!confirmations.empty()) rejected = apply(confirmations);
            const KeptRejections kept = keepRejectedLines(confirmations, rejected, localPath, trim(confirmationFile));
            report.pairs = confirmations.count() - rejected.size();
            report.rejected = kept.lines;
            report.rejectedFile = kept.path;
            locked.reset();
            if (ftp.ftpMode()) std::filesystem::remove(localPath);
            // A file of rejected lines alone is used up as well: its lines are kept aside.
            if (confirmations.empty() && kept.lines == 0) return;

            RemoveFile(confirmationFile, ftp);
            if (confirmations.empty()) return;
            LogInfo("QelOrderProces.WebOrderConfirmation",
                    std::to_string(confirmations.count()) + " order(s) confirmed and 0 acknowledged using the " +
                        "confirmation File '" + trim(confirmationFile) + "'");
        },
        failed);
    step.moved = confirmedCount_;
    step.selected = static_cast<int64_t>(report.pairs + report.rejected);
    step.stoppedBecause = report.failure.empty() ? "" : innermostCause(report.failure);
    if (found || !done) addConfirmationReport(std::move(report));
    addCapturedErrors(step, capture.errors());
    return step;
}

std::vector<RejectedConfirmation> ConfirmationImport::apply(const ConfirmationMap& confirmations) {
    return applyConfirmations(confirmations, [this] { return connectionString(); }, confirmedCount_);
}

std::string ConfirmationImport::connectionString() {
    guardRaise("WebOrderConfirmation.ConnectionString", [&] {
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

}  // namespace qel
