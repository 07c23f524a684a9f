// One exchange between the shop and the backend's EDI process, as an export-file definition of
// the shop describes it (a row of Ondrel.OrderExportFile), seen from the backend's side.
//
// The semaphore files lie where the shop looks for them: in the folder "command" two levels
// above the export file (CCOrderProcess::commandFileForEDIExportFile).
#pragma once

#include <string>

#include "lib/export_file_definition.h"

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

    // The exchange of an export-file definition as the shop reads it.
    static BackendExchange fromDefinition(const ExportFileDefinition& definition);
};

// The path of a semaphore file for an export file.
std::string semaphorePath(const std::string& exportFile, const std::string& name);

}  // namespace qel::sim
