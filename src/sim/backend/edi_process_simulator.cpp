/*
 * Simulates one backend run, with every file reached through files_, which works on the local disk
 * or on the FTP server. runOnce first reads the handshake semaphores, whose paths semaphorePath
 * derives from the export file path. It then hands over to takeExportFile, which parses the export
 * and takes one number per web order from the shared SalesOrderNumbers. It appends the
 * confirmations, writes a local archive copy and only then removes the export. Because of that
 * order, a failure while parsing, writing the confirmations or archiving leaves the export file
 * where it was.
 */
#include "sim/backend/edi_process_simulator.h"

#include <filesystem>

#include "lib/file_handling.h"

namespace qel::sim {

// files_ is declared last, so by the time it is initialised exchange_ and workFolder_ already hold
// the moved-in values; that is why it reads exchange_ and workFolder_, not the moved-from
// parameters. Over FTP, transfers are staged in workFolder/staging.
EdiProcessSimulator::EdiProcessSimulator(BackendExchange exchange, SalesOrderNumbers& numbers,
                                         std::string workFolder, std::function<DateTime()> now)
    : exchange_(std::move(exchange)),
      numbers_(numbers),
      workFolder_(std::move(workFolder)),
      now_(std::move(now)),
      files_(exchange_.ftpMode() ? makeFtpFiles(exchange_.ftp, workFolder_ + "/staging") : makeLocalFiles()) {
}

BackendRunReport EdiProcessSimulator::runOnce() {
    BackendRunReport report;
    if (exchange_.useSemaphore) {
        // shopAsked is read before the stop and turn checks, so even a Stopped or ShopsTurn report
        // tells whether comm.yes was there.
        report.shopAsked = semaphorePresent(kCommYes);
        // command.end is checked before command.fil, so when both are present the outcome is
        // Stopped.
        if (semaphorePresent(kCommandEnd)) {
            report.outcome = BackendRunReport::Outcome::Stopped;
            return report;
        }
        if (semaphorePresent(kCommandFil)) {
            report.outcome = BackendRunReport::Outcome::ShopsTurn;
            return report;
        }
    }
    // Without the handshake every run reaches this point; with it, only runs that find command.fil
    // absent do.
    takeExportFile(report);
    // command.fil is placed even when there was no export to take, which hands the turn to the
    // shop. If takeExportFile raises, it is not placed.
    if (exchange_.useSemaphore) placeSemaphore(kCommandFil);
    return report;
}

void EdiProcessSimulator::markReady() {
    // Checking first avoids rewriting a semaphore that is already there; its content is empty
    // either way.
    if (!semaphorePresent(kCommandFil)) placeSemaphore(kCommandFil);
}

void EdiProcessSimulator::stop() {
    if (!semaphorePresent(kCommandEnd)) placeSemaphore(kCommandEnd);
}

void EdiProcessSimulator::resume() {
    // When command.end is absent this does nothing, so remove is never asked for a missing file.
    if (semaphorePresent(kCommandEnd)) files_->remove(semaphorePath(exchange_.exportFile, kCommandEnd));
}

bool EdiProcessSimulator::semaphorePresent(const char* name) {
    // Semaphores sit in a "command" folder beside the export's folder, e.g. /x/edi/out/orders.edi
    // gives /x/edi/command/command.fil.
    return files_->exists(semaphorePath(exchange_.exportFile, name));
}

void EdiProcessSimulator::placeSemaphore(const char* name) {
    files_->write(semaphorePath(exchange_.exportFile, name), "");
}

void EdiProcessSimulator::takeExportFile(BackendRunReport& report) {
    const std::string& exportFile = exchange_.exportFile;
    // With no export file configured or none present, the report keeps an empty takenFile and no
    // confirmations, and nothing is written or archived.
    if (exportFile.empty() || !files_->exists(exportFile)) return;

    std::string content = files_->read(exportFile);
    // A parse failure raises here, before any write, so a malformed export stays in place with no
    // confirmation file.
    std::vector<std::string> orderIds = exchange_.xmlExport
                                            ? orderIdsInXmlExport(content)
                                            : orderIdsInEdiExport(content, exchange_.fieldSeparator);
    // Numbers are taken in the order the ids come back, so report.confirmed keeps that order.
    for (std::string& id : orderIds) report.confirmed.push_back({std::move(id), numbers_.next()});

    // An export with no orders writes no confirmation file but is still archived and removed.
    if (!report.confirmed.empty()) {
        const std::string& target = exchange_.confirmationFile;
        // Keeping the existing content means a confirmation file the shop has not yet taken grows
        // by the new entries instead of being replaced.
        std::string existing = files_->exists(target) ? files_->read(target) : std::string();
        files_->write(target, exchange_.xmlConfirmation ? appendXmlConfirmations(existing, report.confirmed)
                                                        : appendEdiConfirmations(existing, report.confirmed,
                                                                                 exchange_.fieldSeparator));
    }
    // The archive copy is written before the export is removed; if archiving raises, the export
    // stays.
    report.archivedAs = archive(content);
    files_->remove(exportFile);
    report.takenFile = exportFile;
}

std::string EdiProcessSimulator::archive(const std::string& content) {
    std::string exportFolder, fileName;
    getDirectoryAndFileFromFilePath(exchange_.exportFile, exportFolder, fileName);
    // The archive folder is always local: the work folder's "archive" over FTP, otherwise
    // "archive" beside the trimmed export path.
    std::string folder = exchange_.ftpMode() ? workFolder_ + "/archive"
                                             : GetParentDir(trim(exchange_.exportFile)) + "/archive";
    std::filesystem::path name(fileName);
    // For orders.edi this gives orders-<stamp>.edi, with the stamp taken from now_() to the
    // second.
    std::string base = folder + "/" + name.stem().string() + "-" + formatDate(now_(), "yyyymmddhhmmss");
    std::string path = base + name.extension().string();
    std::error_code error;
    // A name already taken within the same second gets -2, -3, ... before the extension. The
    // error_code overload returns false on error, which ends the loop with the current name.
    for (int n = 2; std::filesystem::exists(path, error); ++n) {
        path = base + "-" + std::to_string(n) + name.extension().string();
    }
    // writeLocalFile creates missing parent folders, so the archive folder need not exist
    // beforehand.
    writeLocalFile(path, content);
    return path;
}

}  // namespace qel::sim
