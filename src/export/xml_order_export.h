// XML order export: the new orders of an export-file instance as one BizTalk 0.81 document
// ("QelSalesOrders"), merged into an export file that may still hold orders of earlier runs.
// WebOrderExport.Run uses it for the export message type "1".
#pragma once

#include <cstdint>
#include <string>

#include "platform/dictionary.h"

namespace qel {

class XmlOrderExport {
public:
    explicit XmlOrderExport(std::string connectionString) : connectionString_(std::move(connectionString)) {}

    // orders: ORDERID -> BUSINESSPARTNERID in selection order (emptied on the way).
    // Returns the number of orders exported; failures are logged and raised again.
    int32_t XmlExportOrders(Dictionary& orders, const std::string& bisid, const std::string& file);

private:
    // (private operations: XmlExportOrdersToFile, XmlOrderFormToDOMDoc, XmlUpdateOrderStatus)
    std::string connectionString_;
};

}  // namespace qel
