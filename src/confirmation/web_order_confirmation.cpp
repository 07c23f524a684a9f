#include "confirmation/web_order_confirmation.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "confirmation/confirmation_report.h"
#include "confirmation/rejected_lines.h"
#include "lib/error_handling.h"
#include "lib/file_handling.h"
#include "lib/ftp_operations.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "platform/failure.h"
#include "platform/text_file.h"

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
        raiseFailure(errnum::PathFileAccess,
                     "the confirmation folder " + name + " cannot be read: " + error.message());
    if (!std::filesystem::is_directory(status))
        raiseFailure(errnum::PathNotFound, "the confirmation folder " + name + " is not a folder");
    if (::access(name.c_str(), R_OK | X_OK) != 0)
        raiseFailure(errnum::PermissionDenied,
                     "the confirmation folder " + name + " cannot be read by this user (permission denied)");
}

}  // namespace

Variant WebOrderConfirmation::Run(const std::string& /*i_sBisid*/,
                                  const std::string& i_sOrderConfirmationFile,
                                  const std::string& i_sEDIConfirmationMessageType,
                                  const std::string& i_sEDIFieldSeparator, const std::string& i_sUseFtp,
                                  const std::string& i_sSystem, const std::string& i_sSystemPort,
                                  const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                                  const std::string& i_sLogin, const std::string& i_sPassword) {
    ConfirmationReport report;
    report.file = trim(i_sOrderConfirmationFile);
    bool found = false;  // a file was there to import
    const auto failed = [&]() -> Info {
        report.failure = currentFailure().Description;
        return report.failure;
    };
    const bool done = guardLog(
        "QelOrderProcess.WebOrderConfirmation.Run",
        [&] {
            const FtpSettings ftp{i_sUseFtp,    i_sSystem, i_sSystemPort, i_sProxyServer,
                                  i_sProxyPort, i_sLogin,  i_sPassword};
            if (!ftp.ftpMode()) checkConfirmationFolder(report.file);
            found = true;  // from here on a failure is reported, whether or not a file was there
            if (!isFilePresent(i_sOrderConfirmationFile, ftp)) {
                found = false;
                return;
            }

            std::string localPath;
            if (ftp.ftpMode()) {
                std::string folder, fileName;
                getDirectoryAndFileFromFilePath(i_sOrderConfirmationFile, folder, fileName);
                const std::string tempFolder = getTempEDIPath();
                // Without the staging folder the copy would land in the file system's root.
                if (tempFolder.empty() || fileName.empty())
                    raiseFailure(errnum::PathNotFound,
                                 "Path not found: no local place for the confirmation file '" +
                                     trim(i_sOrderConfirmationFile) + "'");
                localPath = tempFolder + "/" + fileName;
                Sls_GetComponent<FtpOperations>(kFtpProgId)
                    ->getFile(i_sOrderConfirmationFile, localPath, ftp);
            } else {
                localPath = trim(i_sOrderConfirmationFile);
            }

            if (!std::filesystem::is_regular_file(localPath)) {
                found = false;
                return;
            }

            // Keeps other processes from writing the file while it is imported: the lines that
            // cannot be applied are read back from it.
            std::optional<TextFileReader> locked(std::in_place, localPath, ShareLock::DenyWrite);
            const ConfirmationMap confirmations = i_sEDIConfirmationMessageType == "1"
                                                      ? ReadFromXmlFile(localPath)
                                                      : ReadFromFile(localPath, i_sEDIFieldSeparator);

            std::vector<RejectedConfirmation> rejected;
            if (!confirmations.empty()) rejected = UpdateDatabase(confirmations);
            const KeptRejections kept =
                keepRejectedLines(confirmations, rejected, localPath, trim(i_sOrderConfirmationFile));
            report.pairs = confirmations.count() - rejected.size();
            report.rejected = kept.lines;
            report.rejectedFile = kept.path;
            locked.reset();
            if (ftp.ftpMode()) std::filesystem::remove(localPath);
            // A file of rejected lines alone is used up as well: its lines are kept aside.
            if (confirmations.empty() && kept.lines == 0) return;

            RemoveFile(i_sOrderConfirmationFile, ftp);
            if (confirmations.empty()) return;
            LogInfo("QelOrderProces.WebOrderConfirmation",
                    std::to_string(confirmations.count()) +
                        " order(s) confirmed and 0 acknowledged using the " + "confirmation File '" +
                        trim(i_sOrderConfirmationFile) + "'");
        },
        failed);
    if (found || !done) addConfirmationReport(std::move(report));
    return Variant();
}

}  // namespace qel
