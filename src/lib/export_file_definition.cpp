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
    if (Variant(useFtp).toBool()) {
        definition.ftp.system = text("SYSTEM");
        definition.ftp.systemPort = text("SYSTEMPORT");
        definition.ftp.proxyServer = text("PROXYSERVER");
        definition.ftp.proxyPort = text("PROXYPORT");
        definition.ftp.login = text("LOGIN");
        definition.ftp.password = text("PASSWORD");
    }
    definition.bisid = row.field("BISID");
    return definition;
}

std::optional<ExportFileDefinition> findExportFileDefinition(int64_t bisid) {
    auto definitions = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId);
    for (Recordset rows = definitions->GetAllInstances(); !rows.eof(); rows.moveNext()) {
        const Variant& id = rows.field("BISID");
        if (!id.isNull() && id.toInt64() == bisid) return readExportFileDefinition(rows);
    }
    return std::nullopt;
}

void runExport(WebOrderExportOperations& exporter, const ExportFileDefinition& definition) {
    const FtpSettings& f = definition.ftp;
    exporter.Run(definition.bisid.toText(), definition.fileName, definition.exportMessageType,
                 definition.ediFieldSeparator, definition.ediEscapeSeparator, f.useFtp.text(), f.system,
                 f.systemPort, f.proxyServer, f.proxyPort, f.login, f.password);
}

void runConfirmation(WebOrderConfirmationOperations& confirmation, const ExportFileDefinition& definition) {
    const FtpSettings& f = definition.ftp;
    confirmation.Run(definition.bisid.toText(), definition.confirmationFileName,
                     definition.confirmationMessageType, definition.ediFieldSeparator, f.useFtp.text(),
                     f.system, f.systemPort, f.proxyServer, f.proxyPort, f.login, f.password);
}

}  // namespace qel
