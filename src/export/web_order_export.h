// WebOrderExport (ProgID "QelOrderProcess.WebOrderExport"): hands newly submitted web orders of
// one backend integration server (BIS) instance to the backend, as EDI order messages or as one
// XML document, in a local file or uploaded by FTP, and marks them exported.
//
// Rules:
// - One object serves one Run at a time; the members below live for that Run (connection
//   string, separators, the line being written, its address code).
// - An order is marked exported (status 1, its BISID) only after its whole message is on disk.
//   Messages are written in batches (up to 1,000 orders or one second of work): the batch is
//   flushed to disk, then its orders are marked in one transaction. An order whose message could
//   not be built is not written and stays at status 0; the run goes on with the next order.
// - Only orders still at status 0 are marked (ExportMarking): an order another run or a person
//   moved on since the selection is taken back out of the file, so the file holds exactly the
//   orders marked by the runs that wrote it.
// - A run that ended between writing a batch and marking it leaves messages of orders still at
//   status 0 in the file; the next run marks those orders instead of writing them again, and
//   takes out what no longer matches its order (a message cut short, a stale or second copy).
// - Data that cannot change during a run (backends, default addresses, address codes, sales
//   parameters, network addresses, common names) is looked up once per run.
// - DetermineAddressInfo is also called by the shop directly.
//
// The implementation is split by job: web_order_export.cpp (run, selection, output, status),
// edi_order_header.cpp (message, header and text records, encoding), edi_order_lines.cpp (line,
// variant and freight records), address_determination.cpp (address codes and records).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/export_file_definition.h"
#include "lib/host/membership.h"
#include "lib/host/selector.h"
#include "lib/order_process_classes.h"
#include "orders/order_steps.h"
#include "platform/dictionary.h"
#include "platform/failure.h"
#include "platform/recordset.h"
#include "platform/variant.h"

namespace qel {

class EdiExportFile;
class ExportMarking;
class ExportLookups;
class OrderBatch;
struct OrderForm;

// Failures of missing order data, with their descriptions.
namespace exporterr {
inline constexpr int32_t MissingOrderHeader = static_cast<int32_t>(0x8004014C);
inline constexpr int32_t MissingHeaderAddress = static_cast<int32_t>(0x80040155);
inline constexpr int32_t MissingLineAddress = static_cast<int32_t>(0x80040156);
inline constexpr int32_t MissingOrderInfo = static_cast<int32_t>(0x80040157);
inline constexpr const char* MissingOrderHeaderText = "MissingOrderHeader";
inline constexpr const char* MissingHeaderAddressText = "MissingHeaderAddress";
inline constexpr const char* MissingLineAddressText = "MissingLineAddress";
inline constexpr const char* MissingOrderInfoText = "MissingOrderInfo";
}  // namespace exporterr

// Results of DetermineAddressInfo.
namespace addressinfo {
inline constexpr int32_t Failed = 0;
inline constexpr int32_t Code = 1;         // the backend knows the address by a code
inline constexpr int32_t Default = 2;      // the partner's default address: nothing to send
inline constexpr int32_t FullAddress = 3;  // send the whole address
}  // namespace addressinfo

class WebOrderExport : public WebOrderExportOperations, public ExportStep {
public:
    WebOrderExport();
    ~WebOrderExport() override;

    Variant Run(const std::string& i_sBisid, const std::string& i_sEDIExportFile,
                const std::string& i_sEDIExportMessageType, const std::string& i_sEDIFieldSeparator,
                const std::string& i_sEDIEscapeSeparator, const std::string& i_sUseFtp,
                const std::string& i_sSystem, const std::string& i_sSystemPort,
                const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                const std::string& i_sLogin, const std::string& i_sPassword) override;
    // The run itself (Run is its adapter for the host): what it exported, the orders it could
    // not export and why, the errors it logged and why it stopped early (stoppedBecause).
    StepReport exportOrders(const ExportFileDefinition& definition) override;

    // 1 the backend has a code for the address (in o_sAddressCodeID), 2 it is the partner's
    // default address of that kind ("DEL" or "INV"), 3 neither, 0 the determination failed
    // (o_sAddressCodeID then keeps what it had).
    int32_t DetermineAddressInfo(int32_t i_lBPID, int32_t i_lAddressID, const std::string& i_sAddressType,
                                 std::string& o_sAddressCodeID, const Variant& iBackendType);

    // The number of orders the last Run exported (marked status 1); for the command line.
    int32_t lastExportedCount() const { return lastExportedCount_; }
    // Why the last Run stopped before it had exported every order it selected (the export file
    // could not be written, a batch could not be marked, a delivery is not settled), in one
    // plain sentence; empty when it did not stop. Kept here as well as in the log, so that the
    // caller learns of it even when the log itself cannot be written.
    const std::string& lastRunFailure() const { return lastRunFailure_; }
    // The number of orders the last Run selected for export.
    int32_t lastSelectedCount() const { return lastSelectedCount_; }

private:
    // Run, selection, output and status (web_order_export.cpp).
    void InitDB();
    bool GetNewlySubmittedOrders(Recordset& orders, const std::string& bisid);
    // The run of one definition (its values as Run received them).
    int32_t ProcessOrders(const ExportFileDefinition& definition);
    // The orders' messages batch by batch; returns the number marked exported.
    int32_t ExportOrders(const std::vector<std::string>& orderIds, const ExportFileDefinition& definition,
                         EdiExportFile& stream, std::string& currentOrderId);
    // Builds one order's message; false (logged) when it cannot be built.
    bool ProcessOrder(const std::string& orderId, std::string& message);
    // Writes a batch of messages, flushes them to disk and marks their orders (ExportMarking);
    // returns the number marked. An order that could not be marked is taken out of the file.
    // A batch that cannot be written or marked as a whole stops the run (stopRun).
    int32_t WriteBatch(const std::vector<std::pair<std::string, std::string>>& messages, int32_t bisid,
                       EdiExportFile& stream);
    // Marks the orders whose messages an interrupted run left in the file and takes them out
    // of orderIds; a message cut short or no longer matching its order is taken out of the file.
    int32_t RecoverWrittenOrders(std::vector<std::string>& orderIds, int32_t bisid, EdiExportFile& stream);
    // Takes the messages of orderIds at or after offset from out of the file.
    void TakeOutMessages(EdiExportFile& stream, const std::unordered_set<std::string>& orderIds,
                         uint64_t from);
    ExportMarking marking(int32_t bisid) const;
    // Notes why the run stops (the first cause counts); the run then writes nothing more.
    void stopRun(const std::string& cause);
    void SetSeparators(const std::string& fieldSeparator, const std::string& escapeSeparator);
    static bool HasValue(const Variant& value);

    // The message, its header and text records (edi_order_header.cpp).
    std::string ProcessOneOrder(const std::shared_ptr<OrderForm>& form, const std::string& fieldSeparator);
    std::string GetOrderHeader(const OrderForm& form);
    std::string GetOrderHeaderText(const OrderForm& form);
    std::string GetOrderFooterText(const OrderForm& form);
    std::string FormatString(const std::string& prefix, const Variant& text);
    std::string EDIEncode(const Variant& value);
    std::string ediNetworkAddress(const std::string& customerCode, const std::string& orderType);
    std::string GetUserCommonName(const std::string& userId);

    // Lines, variants and freight (edi_order_lines.cpp).
    std::string GetLineRecords(const OrderForm& form, const BackendSelection& backend,
                               const std::string& backendType);
    std::string GetOrderLine(const Recordset& line, const BackendSelection& backend);
    std::string GetLineText(const Recordset& line);
    std::string GetProductVariantStructure(const Recordset& line, const BackendSelection& backend);
    void AddFreightLine(double freightTotal, Recordset& lines);

    // Addresses (address_determination.cpp).
    std::string GetOrderAddress(const OrderForm& form, const std::string& addressKind,
                                const Variant& addressId, int32_t result, const std::string& code,
                                const std::string& backendType);
    std::string GetLineAddress(const Recordset& line, int32_t result, const std::string& code);
    std::string GetAddress(const std::string& addressKind, const Variant& addressId,
                           const std::string& orderId, int32_t result, const std::string& code);

    // Guards a record builder: its failure is logged under method, its record stays empty, and
    // the order's message is marked as broken so that the order is not written.
    bool guardRecord(const std::string& method, const std::function<void()>& body);

    // A field value: trimmed, or "" for Null.
    static std::string fieldText(const Recordset& rows, const char* column);
    std::string encodedField(const Recordset& rows, const char* column);
    static std::string dateField(const Recordset& rows, const char* column);
    std::string itemCode(const std::string& partNumber, const BackendSelection& backend);

    std::string connectionString_;
    std::string fieldSeparator_ = ",";
    std::string escapeSeparator_ = "'";
    int16_t currentLineNumber_ = 0;
    std::string lineAddressCode_;
    std::shared_ptr<IMembership> membership_;
    // The first failure of the message being built; the order is then not written.
    std::optional<ErrorState> messageFailure_;
    int32_t lastExportedCount_ = 0;
    int32_t lastSelectedCount_ = 0;
    std::string lastRunFailure_;
    // The run's lookups (null outside a Run) and the batch of order forms being exported.
    std::unique_ptr<ExportLookups> lookups_;
    const OrderBatch* batch_ = nullptr;
};

}  // namespace qel
