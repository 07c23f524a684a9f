// WebOrderConfirmation (ProgID "QelOrderProcess.WebOrderConfirmation"): imports the backend's
// order confirmation file of an export-file definition. Each pair of the file (web order number,
// backend sales order number) is recorded on its order header, and an order still waiting for its
// confirmation (status 1) moves on: credit-card orders to 4, orders with an acknowledgement
// address to 2, all others to 6.
//
// The class is the by-name face for the host; the work is done by its units:
//   confirmation_import.h   the import run (Run and importConfirmations)
//   confirmation_readers.h  reading a confirmation file (ReadFromFile, ReadFromXmlFile)
//   confirmation_update.h   applying the pairs (UpdateDatabase)
//   rejected_lines.h        keeping the lines not applied
//
// Rules:
// - Run never raises: any failure is logged, and the confirmation file then stays where it is so
//   that the next cycle reads it again (orders already moved on are not changed twice).
// - A line or element that is not applied blocks nothing: it is logged with its line number,
//   kept in "<local file>.rejected" (beside the file read, or in the temporary EDI folder when it
//   came by FTP) and the file is otherwise handled as one fully applied. Each import's outcome
//   is reported through confirmation_report.h.
// - The other operations are the steps of Run; they log a failure and raise it again.
// - The object keeps nothing between calls except its connection string.
#pragma once

#include <string>
#include <vector>

#include "confirmation/confirmation_import.h"
#include "confirmation/confirmation_map.h"
#include "lib/order_process_classes.h"
#include "orders/order_steps.h"
#include "platform/variant.h"

namespace qel {

class WebOrderConfirmation : public WebOrderConfirmationOperations, public ConfirmationStep {
public:
    // The file is read as XML when the message type is exactly "1", else as EDI lines.
    // The bisid is accepted for the caller's convenience and not used. Returns Empty.
    Variant Run(const std::string& bisid, const std::string& confirmationFile,
                const std::string& confirmationMessageType, const std::string& fieldSeparator,
                const std::string& useFtp, const std::string& system, const std::string& systemPort,
                const std::string& proxyServer, const std::string& proxyPort, const std::string& login,
                const std::string& password) override;
    // The import itself (Run is its adapter for the host): the orders it confirmed (moved), the
    // pairs it read (selected), the errors it logged, and why it stopped (stoppedBecause). What
    // it kept aside goes to the confirmation reports (confirmation_report.h) as well.
    StepReport importConfirmations(const ExportFileDefinition& definition) override;

    // EDI lines "web order number" separator "sales order number": the first occurrence of the
    // separator (letter case ignored) splits the line; only its first character is taken out.
    // Lines without it, with a blank key or over-long, and repeated keys (logged), are rejected
    // into the map (confirmation_readers.h).
    ConfirmationMap ReadFromFile(const std::string& path, const std::string& separator);
    // "BizTalk/Body/QelOrderConfirmation/SalesOrder" elements with "WebOrderId" and
    // "SalesOrderNr"; an element without either is rejected alone; a document that does not
    // parse fails.
    ConfirmationMap ReadFromXmlFile(const std::string& path);
    // Records each pair on its order header and sets the order's next status. An entry that
    // cannot be applied is skipped and returned with its cause: an empty sales order number, a
    // NUL byte or bytes that are not UTF-8, an order number over 32 or a sales order number over
    // 9 characters, an order the shop does not have, an order not waiting for its confirmation
    // (unless it already carries this sales order number: a file read again after a crash),
    // values the database refuses. Every other entry is applied. Any other failure raises.
    std::vector<RejectedConfirmation> UpdateDatabase(const ConfirmationMap& confirmations);
    std::string ConnectionString() { return import_.connectionString(); }

private:
    ConfirmationImport import_;
};

}  // namespace qel
