// FtpDelivery: hands a staged export file to the backend's FTP server so that no kill, at any
// moment, delivers it twice or loses it.
//
// Rules:
// - deliver() first writes a record beside the staged file ("<staged>.delivery": the staged
//   file, the remote final and temporary names, the size) in phase "sending", then uploads the
//   file under the temporary name "<final>.part". Once the upload is complete the record says
//   "sent", and only then is the temporary name renamed to the final one (RNFR, RNTO). After the
//   rename the staged file goes, the record last. Every step of the record is synced to disk
//   (written beside, renamed over, folder synced).
// - settle() runs before anything touches the staged file:
//   no record: nothing to settle;
//   "sending": the rename never came (it follows "sent"): the record goes, and the staged file
//     goes up again like any staged file;
//   "sent": the server is asked. The temporary name still there: it is renamed now (when the
//     final name is free; while the backend has not taken its previous file, the delivery
//     stays open). Gone: the rename happened, the file is delivered and the staged file goes.
//   Trouble asking the server raises; the delivery then stays open too.
// - While a delivery is open the staged file must not change: the server holds it whole under
//   the temporary name, and whatever were added locally would be dropped with it.
#pragma once

#include <string>

#include "lib/ftp_operations.h"

namespace qel {

class FtpDelivery {
public:
    enum class Settled { Nothing, Delivered, Open };

    // remoteFile: the final remote path as the export-file definition names it.
    FtpDelivery(std::string stagedFile, std::string remoteFile, FtpSettings server);

    Settled settle();
    // Delivers the staged file; raises (leaving the record for settle()) when a step fails.
    void deliver();

    const std::string& recordFile() const { return recordFile_; }
    // Why settle() left the delivery open, in a sentence.
    const std::string& openReason() const { return openReason_; }

private:
    struct Record {
        std::string phase;
        std::string remote;
        std::string temporary;
        std::string size;
    };
    void write(const Record& record) const;
    bool read(Record& record) const;
    // The staged file and then the record go, each removal synced.
    void finish() const;

    std::string stagedFile_;
    std::string remoteFile_;
    FtpSettings server_;
    std::string recordFile_;
    std::string openReason_;
};

}  // namespace qel
