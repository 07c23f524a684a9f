// What the backend reads from an export file and writes into a confirmation file.
//
// Export files: EDI messages, where a record "ENV" + separator + web order id + separator ...
// opens each order, or a BizTalk "QelSalesOrders" document with one "Order" per order.
// Confirmation files: EDI lines web order id + separator + sales order number (CR LF), or a
// BizTalk "QelOrderConfirmation" document with one "SalesOrder" per order.
// Failures (an export or confirmation document that does not parse) are raised as Failure.
#pragma once

#include <string>
#include <vector>

namespace qel::sim {

inline constexpr const char* kBizTalkNamespace = "urn:schemas-biztalk-org:BizTalk/biztalk-0.81.xml";
inline constexpr const char* kConfirmationNamespace =
    "urn:schemas-biztalk-org:norda-com/QelOrderConfirmation";

struct Confirmation {
    std::string webOrderId;
    std::string salesOrderNr;
    bool operator==(const Confirmation&) const = default;
};

// The web order ids of an export file in file order, each once.
std::vector<std::string> orderIdsInEdiExport(const std::string& content, const std::string& separator);
std::vector<std::string> orderIdsInXmlExport(const std::string& content);

// The confirmation file with the new confirmations added after those it already holds
// (existing may be empty: a new file).
std::string appendEdiConfirmations(const std::string& existing,
                                   const std::vector<Confirmation>& confirmations,
                                   const std::string& separator);
std::string appendXmlConfirmations(const std::string& existing,
                                   const std::vector<Confirmation>& confirmations);

}  // namespace qel::sim
