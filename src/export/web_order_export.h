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
// The run is web_order_export.cpp (run, selection, output, status); each order's EDI message comes
// from the message builder (edi_message.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "export/edi_message.h"
#include "lib/export_file_definition.h"
#include "lib/host/membership.h"
#include "lib/host/selector.h"
#include "lib/order_process_classes.h"
#include "orders/order_steps.h"
#include "platform/dictionary.h"
#include "platform/failure.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

class EdiExportFile;
class ExportMarking;
class ExportLookups;
class OrderBatch;
struct OrderForm;

class WebOrderExport : public WebOrderExportOperations, public ExportStep {
public:
    WebOrderExport();
    ~WebOrderExport() override;

    Variant Run(const std::string& bisid, const std::string& exportFile, const std::string& exportMessageType,
                const std::string& fieldSeparator, const std::string& escapeSeparator, const std::string& useFtp,
                const std::string& system, const std::string& systemPort, const std::string& proxyServer,
                const std::string& proxyPort, const std::string& login, const std::string& password) override;
    // The run itself (Run is its adapter for the host): what it exported, the orders it could
    // not export and why, the errors it logged and why it stopped early (stoppedBecause).
    StepReport exportOrders(const ExportFileDefinition& definition) override;

    // EdiMessageBuilder::DetermineAddressInfo, for the shop's own call.
    int32_t DetermineAddressInfo(int32_t partnerId, int32_t addressId, const std::string& addressType,
                                 std::string& addressCode, const Variant& backendType);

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
    // The run of one definition (its values as Run received them): an earlier delivery settled,
    // the orders selected, the output opened, the orders written and marked, the file uploaded.
    int32_t ProcessOrders(const ExportFileDefinition& definition);
    // Uploads the staged file unless it is empty (then removed) or the backend has not yet taken
    // the previous one (then it stays for a later run).
    void Upload(const std::string& outputFile, const ExportFileDefinition& definition);
    // False (the run stopped) while a delivery an earlier run began is not settled.
    bool SettleEarlierDelivery(const std::string& stagedFile, const ExportFileDefinition& definition);
    // The orders waiting for export: their ids, and for the XML export the selection with their
    // business partners. False (logged) when the selection failed.
    bool SelectOrders(const ExportFileDefinition& definition, bool xml, Dictionary& selection,
                      std::vector<std::string>& orderIds);
    // The file the run writes: the local export file, or the staged file of an FTP delivery;
    // the EDI export's stream on it. False (logged) when the local EDI file cannot be created.
    bool OpenOutput(const ExportFileDefinition& definition, bool xml, const std::string& stagedFile,
                    std::string& outputFile, std::unique_ptr<EdiExportFile>& stream);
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

    // Where the message builder of this run takes its values (edi_message.h).
    EdiMessageSources messageSources();

    std::string connectionString_;
    std::string fieldSeparator_ = ",";
    std::string escapeSeparator_ = "'";
    std::shared_ptr<IMembership> membership_;  // kept across the run's messages
    int32_t lastExportedCount_ = 0;
    int32_t lastSelectedCount_ = 0;
    std::string lastRunFailure_;
    // The run's lookups (null outside a Run) and the batch of order forms being exported.
    std::unique_ptr<ExportLookups> lookups_;
    const OrderBatch* batch_ = nullptr;
};

}  // namespace qel
