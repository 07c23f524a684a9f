#include "confirmation/web_order_confirmation.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "confirmation/rejected_lines.h"
#include "lib/error_handling.h"
#include "lib/file_handling.h"
#include "lib/ftp_operations.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "platform/failure.h"
#include "platform/text_file.h"

namespace qel {

Variant WebOrderConfirmation::Run(const std::string& /*i_sBisid*/,
                                  const std::string& i_sOrderConfirmationFile,
                                  const std::string& i_sEDIConfirmationMessageType,
                                  const std::string& i_sEDIFieldSeparator, const std::string& i_sUseFtp,
                                  const std::string& i_sSystem, const std::string& i_sSystemPort,
                                  const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                                  const std::string& i_sLogin, const std::string& i_sPassword) {
    guardLog("QelOrderProcess.WebOrderConfirmation.Run", [&] {
        const FtpSettings ftp{i_sUseFtp,    i_sSystem, i_sSystemPort, i_sProxyServer,
                              i_sProxyPort, i_sLogin,  i_sPassword};
        if (!isFilePresent(i_sOrderConfirmationFile, ftp)) return;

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
            Sls_GetComponent<FtpOperations>(kFtpProgId)->getFile(i_sOrderConfirmationFile, localPath, ftp);
        } else {
            localPath = trim(i_sOrderConfirmationFile);
        }

        if (!std::filesystem::is_regular_file(localPath)) return;

        // Keeps other processes from writing the file while it is imported: the lines that
        // cannot be applied are read back from it.
        std::optional<TextFileReader> locked(std::in_place, localPath, ShareLock::DenyWrite);
        const ConfirmationMap confirmations = i_sEDIConfirmationMessageType == "1"
                                                  ? ReadFromXmlFile(localPath)
                                                  : ReadFromFile(localPath, i_sEDIFieldSeparator);

        std::vector<RejectedConfirmation> rejected;
        if (!confirmations.empty()) rejected = UpdateDatabase(confirmations);
        keepRejectedLines(confirmations, rejected, localPath, trim(i_sOrderConfirmationFile));
        locked.reset();
        if (ftp.ftpMode()) std::filesystem::remove(localPath);
        if (confirmations.empty()) return;

        RemoveFile(i_sOrderConfirmationFile, ftp);
        LogInfo("QelOrderProces.WebOrderConfirmation",
                std::to_string(confirmations.count()) + " order(s) confirmed and 0 acknowledged using the " +
                    "confirmation File '" + trim(i_sOrderConfirmationFile) + "'");
    });
    return Variant();
}

}  // namespace qel
