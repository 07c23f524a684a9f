/*
 * Turns a shop export-file definition into the backend's view of the exchange, and locates
 * semaphore files with the shop's own path rule.
 */
#include "sim/backend/backend_exchange.h"

#include "orderprocess/cc_order_process.h"
#include "platform/variant.h"

namespace qel::sim {

BackendExchange BackendExchange::fromDefinition(const ExportFileDefinition& definition) {
    BackendExchange exchange;
    exchange.bisid = textOrEmpty(definition.bisid);
    exchange.exportFile = definition.fileName;
    // Only message type "1" means XML; any other value, including empty, means EDI.
    exchange.xmlExport = definition.exportMessageType == "1";
    exchange.confirmationFile = definition.confirmationFileName;
    exchange.xmlConfirmation = definition.confirmationMessageType == "1";
    // An empty separator defaults to a comma.
    exchange.fieldSeparator = definition.ediFieldSeparator.empty() ? "," : definition.ediFieldSeparator;
    exchange.useSemaphore = definition.useEdiSemaphore.on();
    exchange.ftp = definition.ftp;
    return exchange;
}

std::string semaphorePath(const std::string& exportFile, const std::string& name) {
    // Delegating to the shop's rule keeps the backend and the shop on the same path.
    return CCOrderProcess::commandFileForEDIExportFile(exportFile, name);
}

}  // namespace qel::sim
