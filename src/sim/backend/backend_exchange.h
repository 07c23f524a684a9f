// One exchange between the shop and the backend's EDI process, as an export-file definition of
// the shop describes it (a row of Ondrel.OrderExportFile), seen from the backend's side.
//
// The semaphore files lie in the folder "command" two levels above the export file:
// /x/edi/out/orders.edi -> /x/edi/command/command.fil. Paths that contain a "/" are cut at "/",
// others at "\", as the shop cuts them.
#pragma once

#include <string>

#include "lib/ftp_operations.h"
#include "platform/recordset.h"

namespace qel::sim {

inline constexpr const char* kCommYes = "comm.yes";
inline constexpr const char* kCommandFil = "command.fil";
inline constexpr const char* kCommandEnd = "command.end";

struct BackendExchange {
    std::string bisid;
    std::string exportFile;
    bool xmlExport = false;  // message type "1": a BizTalk "QelSalesOrders" document
    std::string confirmationFile;
    bool xmlConfirmation = false;  // message type "1": a BizTalk "QelOrderConfirmation" document
    std::string fieldSeparator = ",";
    bool useSemaphore = false;
    FtpSettings ftp;

    bool ftpMode() const { return ftp.ftpMode(); }

    // The current row of an export-file definition set (columns of Ondrel.OrderExportFile).
    static BackendExchange fromDefinition(const Recordset& row);
};

// The path of a semaphore file for an export file.
std::string semaphorePath(const std::string& exportFile, const std::string& name);

// The path without its last component (cut at the last "/", or at the last "\" when there is no
// "/"); the path itself when it has no separator.
std::string parentPath(const std::string& path);

// The last component of a path.
std::string fileNameOf(const std::string& path);

}  // namespace qel::sim
