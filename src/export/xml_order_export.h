// XML order export: the new orders of an export-file instance as one BizTalk 0.81 document
// ("QelSalesOrders"), merged into an export file that may still hold orders of earlier runs.
// WebOrderExport.Run uses it for the export message type "1".
//
// Rules:
// - Orders are grouped by business partner; each group is merged into the file on its own and
//   fails on its own (a failing group counts 0 and leaves its orders at status 0).
// - An existing file is moved aside under "yyyymmddhhmmss.xml" in the same folder while its
//   group is merged; when the merge fails it stays there and the log names it.
// - An order is marked exported (status 1) only once the saved file holds its element; an order
//   whose status cannot be set is taken out of the file again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/host/membership.h"
#include "lib/order_status.h"
#include "platform/dictionary.h"
#include "platform/recordset.h"
#include "platform/xml_document.h"

namespace qel {

struct OrderForm;

class XmlOrderExport {
public:
    explicit XmlOrderExport(std::string connectionString) : connectionString_(std::move(connectionString)) {}

    // orders: ORDERID -> BUSINESSPARTNERID in selection order (emptied on the way).
    // Returns the number of orders exported; failures are logged and raised again.
    int32_t XmlExportOrders(Dictionary& orders, const std::string& bisid, const std::string& file);

private:
    // One group of orders merged into the file; the number exported (0 after a failure, which
    // is logged).
    int32_t XmlExportOrdersToFile(const std::vector<std::string>& orderIds, const std::string& file);
    // Builds the order's "Order" element as the last child of parent; failures are logged and
    // raised again.
    XmlNode XmlOrderFormToDOMDoc(const std::string& orderId, XmlDocument& document, XmlNode& parent);
    bool XmlUpdateOrderStatus(const std::string& orderId, OrderStatus status);

    void AddOrderHeader(XmlDocument& document, XmlNode& order, const Recordset& header);
    void AddOrderLine(XmlDocument& document, XmlNode& lines, const Recordset& line, const Recordset& header);
    // Writes the document to file through a temporary file beside it, so that the file is
    // either the old one or the complete new one.
    static void SaveInPlace(const XmlDocument& document, const std::string& file);

    std::string connectionString_;
    std::shared_ptr<IMembership> membership_;
};

}  // namespace qel
