/*
 * Turns rows of the order-export-file component into ExportFileDefinition values, and builds such
 * a value from the positional arguments of a Run call. readExportFileDefinition reads every text
 * column through textOrEmpty. findExportFileDefinition walks all instances the component returns
 * and passes the first row whose BISID matches to readExportFileDefinition. definitionOfRun fills
 * only the file and message type of one step, the separators and the FTP settings.
 */
#include "lib/export_file_definition.h"

#include "lib/host/order_export_file.h"
#include "lib/sales.h"

namespace qel {

ExportFileDefinition readExportFileDefinition(const Recordset& row) {
    const auto text = [&](const char* column) { return textOrEmpty(row.field(column)); };
    ExportFileDefinition definition;
    definition.fileName = text("FILENAME");
    definition.exportMessageType = text("EXPORTMESSAGETYPE");
    definition.confirmationFileName = text("CONFIRMATIONFILENAME");
    definition.confirmationMessageType = text("CONFIRMATIONMESSAGETYPE");
    definition.useEdiSemaphore = text("USEEDISEMAPHORE");
    definition.ediFieldSeparator = text("EDIFIELDSEPARATOR");
    definition.ediEscapeSeparator = text("EDIESCAPESEPARATOR");
    const std::string useFtp = text("USEFTP");
    definition.ftp.useFtp = useFtp;
    // The FTP columns are read only when USEFTP converts to true through Variant. The switch
    // stored in ftp.useFtp is a TextFlag, which is on only for the text "true" in any case, so the
    // two tests can disagree; otherwise the six values stay "".
    if (Variant(useFtp).toBool()) {
        definition.ftp.system = text("SYSTEM");
        definition.ftp.systemPort = text("SYSTEMPORT");
        definition.ftp.proxyServer = text("PROXYSERVER");
        definition.ftp.proxyPort = text("PROXYPORT");
        definition.ftp.login = text("LOGIN");
        definition.ftp.password = text("PASSWORD");
    }
    // Kept as the Variant itself, so a Null BISID is stored as Null and not converted here.
    definition.bisid = row.field("BISID");
    return definition;
}

ExportFileDefinition definitionOfRun(DefinitionStep step, const std::string& file, const std::string& messageType,
                                     const std::string& fieldSeparator, const std::string& escapeSeparator,
                                     FtpSettings ftp) {
    // The conditionals below pick the target. Export fills fileName and exportMessageType;
    // Confirmation fills confirmationFileName and confirmationMessageType. The other pair,
    // useEdiSemaphore and bisid keep their defaults.
    ExportFileDefinition definition;
    (step == DefinitionStep::Export ? definition.fileName : definition.confirmationFileName) = file;
    (step == DefinitionStep::Export ? definition.exportMessageType : definition.confirmationMessageType) =
        messageType;
    definition.ediFieldSeparator = fieldSeparator;
    definition.ediEscapeSeparator = escapeSeparator;
    definition.ftp = std::move(ftp);
    return definition;
}

std::optional<ExportFileDefinition> findExportFileDefinition(int64_t bisid) {
    auto definitions = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId);
    for (Recordset rows = definitions->GetAllInstances(); !rows.eof(); rows.moveNext()) {
        const Variant& id = rows.field("BISID");
        // Null ids are skipped before toInt64. The first matching row wins, so a duplicated BISID
        // yields the earliest row in the order GetAllInstances gives.
        if (!id.isNull() && id.toInt64() == bisid) return readExportFileDefinition(rows);
    }
    // Reached when the recordset is empty or no row has that BISID.
    return std::nullopt;
}

}  // namespace qel
