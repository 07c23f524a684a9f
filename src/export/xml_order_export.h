// XML order export: the new orders of an export-file instance as one BizTalk 0.81 document
// ("QelSalesOrders"), merged into an export file that may still hold orders of earlier runs.
// WebOrderExport.Run uses it for the export message type "1".
//
// Rules:
// - Orders are grouped by business partner; each group is merged into the file on its own and
//   fails on its own (a failing group counts 0 and leaves its orders at status 0).
// - A copy of an existing file waits under "yyyymmddhhmmss.xml" in the same folder while its
//   group is merged; when the merge fails the copy stays and the log names it. The file itself
//   keeps its name until the merged document replaces it whole, so the orders of earlier runs
//   never leave the file the backend reads.
// - An order is marked exported (status 1) only once the saved file holds its element, and only
//   while it is still at status 0 (ExportMarking); an order that cannot be marked is taken out
//   of the file again. While a group is marked, the file as it was before the group stays
//   linked beside it ("<file>.before"): a group that cannot be marked at all (a full disk) puts
//   that one back by a rename, which needs no room on the disk.
// - Orders whose elements an interrupted run saved in the file but did not mark are marked at
//   the start of the next run instead of being added a second time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/host/membership.h"
#include "lib/order_status.h"
#include "platform/dictionary.h"
#include "platform/db/recordset.h"
#include "platform/files/xml_document.h"

namespace qel {

class ExportLookups;
class ExportMarking;
class OrderBatch;
struct OrderForm;

class XmlOrderExport {
public:
    // lookups: the run's lookups (may be null: each lookup then asks its component).
    explicit XmlOrderExport(std::string connectionString, ExportLookups* lookups = nullptr)
        : connectionString_(std::move(connectionString)), lookups_(lookups) {}

    // orders: ORDERID -> BUSINESSPARTNERID in selection order (emptied on the way).
    // Returns the number of orders exported; failures are logged and raised again.
    int32_t XmlExportOrders(Dictionary& orders, const std::string& bisid, const std::string& file);
    // Why the export stopped before its last group: the file could not be saved, or a group's
    // orders could not be marked (the group is then taken out of the file again and the later
    // groups wait for the next run). Empty when it did not stop.
    const std::string& lastFailure() const { return lastFailure_; }

private:
    // One group of orders merged into the file; the number exported (0 after a failure, which
    // is logged).
    int32_t XmlExportOrdersToFile(const std::vector<std::string>& orderIds, const std::string& file);
    // The document the group is merged into and its "Body/<message>" parent: the one saved last,
    // the file as it stands (copied aside first, the copy's path in movedAside), or a new one.
    std::unique_ptr<XmlDocument> OpenGroupDocument(const std::string& file, XmlNode& parent,
                                                   std::string& movedAside);
    // Each order's element added under parent, read a slice of forms at a time; an order that
    // cannot be built is logged and left out.
    std::vector<std::pair<std::string, XmlNode>> BuildGroup(const std::vector<std::string>& orderIds,
                                                            XmlDocument& document, XmlNode& parent,
                                                            const std::string& file);
    // Saves the document, then marks the built orders exported; an order left unmarked is taken
    // out of the file again. The number marked.
    int32_t SaveAndMarkGroup(std::unique_ptr<XmlDocument> document, XmlNode& parent,
                             std::vector<std::pair<std::string, XmlNode>>& built, const std::string& file,
                             std::string& movedAside);
    // Builds the order's "Order" element as the last child of parent; failures are logged and
    // raised again.
    XmlNode XmlOrderFormToDOMDoc(const std::string& orderId, XmlDocument& document, XmlNode& parent);
    // Sets the status of the orders a saved file holds (XmlUpdateOrderStatus, for the set).
    ExportMarking marking() const;
    // Marks the selected orders that the file already holds and takes them out of orders;
    // returns their number.
    int32_t RecoverSavedOrders(Dictionary& orders, const std::string& file);
    std::string CommonName(const std::string& userId);
    // The document the last group saved, when the file still holds just that; else null.
    std::unique_ptr<XmlDocument> TakeSavedDocument(const std::string& file);
    void KeepSavedDocument(std::unique_ptr<XmlDocument> document, const std::string& file);
    Recordset PartnerAddress(const Variant& addressId);

    void AddOrderHeader(XmlDocument& document, XmlNode& order, const Recordset& header);
    void AddOrderLine(XmlDocument& document, XmlNode& lines, const Recordset& line, const Recordset& header);
    // Writes the document to file through a temporary file beside it, so that the file is
    // either the old one or the complete new one.
    static void SaveInPlace(const XmlDocument& document, const std::string& file);

    std::string connectionString_;
    std::string lastFailure_;
    ExportLookups* lookups_ = nullptr;
    const OrderBatch* batch_ = nullptr;  // the forms of the group being exported
    std::shared_ptr<IMembership> membership_;
    // The last saved document, the file it went to, and that file's size and time then.
    std::unique_ptr<XmlDocument> saved_;
    std::string savedFile_;
    std::uintmax_t savedSize_ = 0;
    std::filesystem::file_time_type savedTime_;
};

}  // namespace qel
