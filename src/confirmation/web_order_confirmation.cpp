// The by-name operations of WebOrderConfirmation, forwarding to their units.
#include "confirmation/web_order_confirmation.h"

#include "confirmation/confirmation_readers.h"

namespace qel {

Variant WebOrderConfirmation::Run(const std::string& /*bisid*/, const std::string& confirmationFile,
                                  const std::string& confirmationMessageType, const std::string& fieldSeparator,
                                  const std::string& useFtp, const std::string& system,
                                  const std::string& systemPort, const std::string& proxyServer,
                                  const std::string& proxyPort, const std::string& login,
                                  const std::string& password) {
    // The by-name arguments become one definition for the confirmation step: the file, message
    // type and separator as given, an empty string for the parameter after the separator, and the
    // seven FTP values in the order the braces list them.
    importConfirmations(definitionOfRun(DefinitionStep::Confirmation, confirmationFile, confirmationMessageType,
                                        fieldSeparator, "",
                                        {useFtp, system, systemPort, proxyServer, proxyPort, login, password}));
    // The step's report is dropped here, so the host gets only an empty Variant; what the import
    // did reaches it through the log and the confirmation reports.
    return Variant();
}

// The typed entry point; the import unit's report comes back unchanged, which is what the tests
// read for moved, selected and logged errors.
StepReport WebOrderConfirmation::importConfirmations(const ExportFileDefinition& definition) {
    return import_.run(definition);
}

// Only the EDI reader is called, whatever the message type; choosing between EDI and XML happens
// in the import run, not here.
ConfirmationMap WebOrderConfirmation::ReadFromFile(const std::string& path, const std::string& separator) {
    return readConfirmationEdiFile(path, separator);
}

ConfirmationMap WebOrderConfirmation::ReadFromXmlFile(const std::string& path) {
    return readConfirmationXmlFile(path);
}

// The import unit holds the connection string, so each call works against the connection that
// string names; the pairs it could not apply come back with their causes.
std::vector<RejectedConfirmation> WebOrderConfirmation::UpdateDatabase(const ConfirmationMap& confirmations) {
    return import_.apply(confirmations);
}

}  // namespace qel
