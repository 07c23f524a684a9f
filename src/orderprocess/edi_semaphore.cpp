// The semaphore-file handshake with the backend's EDI process. The shop places "comm.yes",
// works only while the backend's "command.fil" is there and its "command.end" is not, and
// removes "command.fil" when its work is done; the backend recreates it when it is ready again.
#include <filesystem>

#include "lib/file_handling.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "orderprocess/cc_order_process.h"
#include "platform/files/text_file.h"

namespace qel {

namespace {

// Every method text shows this mask in place of the FTP password, so the password itself never
// reaches the log line.
constexpr const char* kMaskedPassword = "********";

// The method text of a handshake failure: the operation with all its arguments, the password
// masked.
std::string methodText(const std::string& operation, const std::string& exportFile,
                       const TextFlag* useSemaphore, const FtpSettings& ftp) {
    // The text lists the operation's arguments in their call order; the semaphore flag is added
    // only by callers that pass one, which the presence checks do not.
    std::string text = "CCOrderProcess." + operation + "(i_sEDIExportFile = " + exportFile;
    if (useSemaphore) text += ", i_sUseEdiSemaphore = " + useSemaphore->text();
    text += ", i_sUseFtp = " + ftp.useFtp.text() + ", i_sSystem = " + ftp.system +
            ", i_sSystemPort = " + ftp.systemPort + ", i_sProxyServer = " + ftp.proxyServer +
            ", i_sProxyPort = " + ftp.proxyPort + ", i_sLogin = " + ftp.login +
            ", i_sPassword  = " + kMaskedPassword + ")";
    return text;
}

bool semaphorePresent(const std::string& operation, const std::string& exportFile, const std::string& name,
                      const FtpSettings& ftp) {
    // Stays false unless the check inside guardLog finishes, so a failed check reads as the file
    // being absent.
    bool present = false;
    guardLog(methodText(operation, exportFile, nullptr, ftp), [&] {
        present = isFilePresent(CCOrderProcess::commandFileForEDIExportFile(exportFile, name), ftp);
    });
    return present;
}

}  // namespace

std::string CCOrderProcess::commandFileForEDIExportFile(const std::string& exportFile,
                                                        const std::string& semaphoreFile) {
    // Set only by the lambda's last step, so it is still empty if guardLog returns after a failure
    // earlier in the lambda.
    std::string result;
    // The log names the operation as operators have always known it.
    guardLog("CCOrderProcess.setCommandFileFromEDIExportFile('" + trim(exportFile) + "', '" + trim(semaphoreFile) +
                 "')",
             [&] {
                 const std::string path = trim(exportFile);
                 const std::string separator = getSlashInPath(path);
                 // The semaphore folder is found two GetParentDir steps above the trimmed export
                 // file, then "command" and the semaphore name are joined with the separator the
                 // path itself uses, e.g. folder + "/command/comm.yes" for a path written with
                 // "/".
                 const std::string folder = GetParentDir(GetParentDir(path));
                 result = folder + separator + "command" + separator + semaphoreFile;
             });
    return result;
}

bool CCOrderProcess::AllowedToHandleEDI(const std::string& exportFile, const TextFlag& useSemaphore,
                                        const FtpSettings& ftp) {
    bool allowed = false;
    guardLog(methodText("AllowedToHandleEDI", exportFile, &useSemaphore, ftp), [&] {
        // With the semaphore off no file is touched and the cycle may always work.
        if (!useSemaphore.on()) {
            allowed = true;
            return;
        }
        // comm.yes is placed before the backend's files are looked at, so it stands even when this
        // cycle is then refused.
        PlaceCommYesFile(exportFile, ftp);
        const std::string notice = "so EDI order export file " + trim(exportFile) +
                                   " is not written nor is the order confirmation file read.";
        // Work needs both conditions: command.fil present and command.end absent; each refusal
        // logs why and leaves allowed false.
        if (!CommandDotFilFilePresent(exportFile, ftp)) {
            LogInfo("CCOrderProcess.AllowedToHandleEDI", "commmand.fil file is not present on Norda system, " +
                                                             notice + "Probaly Norda system is busy with EDI transactions.");
            return;
        }
        if (CommDotEndFilePresent(exportFile, ftp)) {
            LogInfo("CCOrderProcess.AllowedToHandleEDI", "comm.end file is present on Norda system, " + notice +
                                                             "Probaly EDI transactions are stopped by Norda EDI.");
            return;
        }
        allowed = true;
    });
    return allowed;
}

void CCOrderProcess::PlaceCommYesFile(const std::string& exportFile, const FtpSettings& ftp) {
    guardLog(methodText("PlaceCommYesFile", exportFile, nullptr, ftp), [&] {
        const std::string semaphore = commandFileForEDIExportFile(exportFile, "comm.yes");
        // An existing comm.yes is left as it is; the check runs over FTP when the settings say so.
        if (isFilePresent(semaphore, ftp)) return;
        // Over FTP the empty file is made once in the temporary folder and kept for later cycles.
        const std::string local = ftp.ftpMode() ? getTempEDIPath() + "/comm.yes" : semaphore;
        // The local file is created only when missing, so later cycles reuse it.
        if (!std::filesystem::exists(local)) TextWriter::create(local).close();
        if (ftp.ftpMode()) {
            Sls_GetComponent<FtpOperations>(kFtpProgId)->putFile(local, semaphore, ftp);
        }
    });
}

bool CCOrderProcess::CommandDotFilFilePresent(const std::string& exportFile, const FtpSettings& ftp) {
    return semaphorePresent("CommandDotFilFilePresent", exportFile, "command.fil", ftp);
}

bool CCOrderProcess::CommDotEndFilePresent(const std::string& exportFile, const FtpSettings& ftp) {
    return semaphorePresent("CommDotEndFilePresent", exportFile, "command.end", ftp);
}

void CCOrderProcess::SetSignForNordaEDIHandling(const std::string& exportFile, const TextFlag& useSemaphore,
                                                const FtpSettings& ftp) {
    guardLog(methodText("SetSignForNordaEDIHandling", exportFile, &useSemaphore, ftp), [&] {
        // Removing command.fil tells the backend this side's work is done; it is skipped when the
        // semaphore is off, matching AllowedToHandleEDI.
        if (useSemaphore.on()) RemoveFile(commandFileForEDIExportFile(exportFile, "command.fil"), ftp);
    });
}

}  // namespace qel
