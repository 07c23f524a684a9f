// One export-file definition (a row of Ondrel.OrderExportFile) as the processing cycle and the
// commands read it.
//
// Reading rule: every text column is "" when Null and its trimmed text otherwise. USEFTP must
// convert to a Boolean ("true"/"false" in any case, or a number): any other text, "" included,
// fails with 13 "Type mismatch". The six FTP columns are read only when it converts to true;
// otherwise they stay "". USEFTP and USEEDISEMAPHORE become switches here, once: on only for the
// text "true" in any letter case, so "1" reads the FTP columns but still means local files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/ftp_operations.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

struct ExportFileDefinition {
    std::string fileName, exportMessageType, confirmationFileName, confirmationMessageType;
    TextFlag useEdiSemaphore;
    std::string ediFieldSeparator, ediEscapeSeparator;
    FtpSettings ftp;
    Variant bisid;  // as stored; Null fails where it is needed as text
};

// The definition on the current row.
ExportFileDefinition readExportFileDefinition(const Recordset& row);

// The definition a positional Run face describes (WebOrderExport::Run and WebOrderConfirmation::Run
// keep the shop's string faces): the file and message type of that step, the EDI separators and
// the FTP settings; everything else stays empty.
enum class DefinitionStep { Export, Confirmation };
ExportFileDefinition definitionOfRun(DefinitionStep step, const std::string& file, const std::string& messageType,
                                     const std::string& fieldSeparator, const std::string& escapeSeparator,
                                     FtpSettings ftp);

// The definition of a BIS instance, or nothing when there is none.
std::optional<ExportFileDefinition> findExportFileDefinition(int64_t bisid);

}  // namespace qel
