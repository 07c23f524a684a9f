// The export run: selection of the submitted orders of a BIS instance, the output file (local or
// staged for FTP), writing each order and marking it exported, and the upload.
#include "export/web_order_export.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "export/edi_export_file.h"
#include "export/export_lookups.h"
#include "export/export_marking.h"
#include "export/export_text.h"
#include "export/ftp_delivery.h"
#include "export/order_batch.h"
#include "export/xml_order_export.h"
#include "lib/file_handling.h"
#include "lib/ftp_operations.h"
#include "lib/guard.h"
#include "lib/host/log.h"
#include "lib/host/order.h"
#include "lib/host/sales_parameter.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "lib/error_capture.h"
#include "orders/order_selections.h"
#include "orders/step_errors.h"
#include "platform/db/connection.h"
#include "platform/process/progress.h"

namespace qel {

namespace {

// The information of a failed order: where the export file is defined.
const char* const kProcessOrderInfo =
    "EDI export of orders failed. The export file is defined in the 'Order Export File' (Ondrel manager "
    "page)";

// A batch is written and marked after this many orders or this much time, whichever comes first.
constexpr size_t kBatchOrders = 1000;
constexpr auto kBatchTime = std::chrono::seconds(1);
// Order forms read at a time (a few statements each).
constexpr size_t kLoadOrders = 200;

// The first line of a failure's description.
std::string oneLine(const std::string& text) {
    const size_t start = text.find_first_not_of("\r\n ");
    if (start == std::string::npos) return text;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
}

bool localFileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

WebOrderExport::WebOrderExport() = default;
WebOrderExport::~WebOrderExport() = default;

Variant WebOrderExport::Run(const std::string& bisid, const std::string& exportFile,
                            const std::string& exportMessageType, const std::string& fieldSeparator,
                            const std::string& escapeSeparator, const std::string& useFtp,
                            const std::string& system, const std::string& systemPort,
                            const std::string& proxyServer, const std::string& proxyPort, const std::string& login,
                            const std::string& password) {
    ExportFileDefinition definition =
        definitionOfRun(DefinitionStep::Export, exportFile, exportMessageType, fieldSeparator, escapeSeparator,
                        {useFtp, system, systemPort, proxyServer, proxyPort, login, password});
    definition.bisid = Variant(bisid);
    exportOrders(definition);
    return Variant();
}

StepReport WebOrderExport::exportOrders(const ExportFileDefinition& definition) {
    StepReport report;
    report.step = "export";
    const ErrorCapture capture;
    lastExportedCount_ = 0;
    lastSelectedCount_ = 0;
    lastRunFailure_.clear();
    guardLog("WebOrderExport.Run", [&] {
        const std::string bisid = definition.bisid.toText();
        InitDB();
        lookups_ = std::make_unique<ExportLookups>();
        const int32_t exported = ProcessOrders(definition);
        lookups_.reset();
        if (exported > 0) {
            auto log = Sls_GetComponent<ILog>(kLogProgId);
            log->WriteEntry("WebOrderExport",
                            "WebOrderExport submitted " + std::to_string(exported) +
                                " orders to export file for BISID " + bisid,
                            static_cast<int16_t>(Severity::Information));
        }
    });
    lookups_.reset();
    report.moved = lastExportedCount_;
    report.selected = lastSelectedCount_;
    report.stoppedBecause = lastRunFailure_;
    addCapturedErrors(report, capture.errors());
    return report;
}

void WebOrderExport::InitDB() {
    guardRaise("WebOrderExport.InitDB", [&] { connectionString_ = Sls_ConnectionString(); });
}

bool WebOrderExport::GetNewlySubmittedOrders(Recordset& orders, const std::string& bisid) {
    bool selected = false;
    guardLog("WebOrderExport.GetNewlySubmittedOrders", [&] {
        const int32_t bis = Variant(bisid).toInt32();
        Connection connection;
        connection.open(connectionString_);
        orders = select(connection, ordersWaitingForExport(bis), "ORDERID, BUSINESSPARTNERID", "BUSINESSPARTNERID");
        connection.close();
        selected = true;
    });
    return selected;
}

int32_t WebOrderExport::ProcessOrders(const ExportFileDefinition& definition) {
    const std::string bisidText = definition.bisid.toText();
    const bool xml = definition.exportMessageType == "1";
    int32_t exported = 0;
    int32_t total = 0;
    std::string currentOrderId;
    const bool finished = guardLog(
        "WebOrderExport.ProcessOrders",
        [&] {
            const std::string stagedFile = getTempEDIPath() + "/" + bisidText + (xml ? ".xml" : ".edi");
            if (!SettleEarlierDelivery(stagedFile, definition)) return;

            Dictionary selection;
            std::vector<std::string> orderIds;
            if (!SelectOrders(definition, xml, selection, orderIds)) return;
            if (orderIds.empty()) {
                // A file staged by an earlier run whose upload found the backend's file still there.
                if (definition.ftp.ftpMode() && localFileExists(stagedFile)) {
                    auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
                    if (!ftp->filePresent(definition.fileName, definition.ftp)) Upload(stagedFile, definition);
                }
                return;
            }
            total = static_cast<int32_t>(orderIds.size());
            lastSelectedCount_ = total;

            std::string outputFile;
            std::unique_ptr<EdiExportFile> stream;
            if (!OpenOutput(definition, xml, stagedFile, outputFile, stream)) return;
            if (!xml) {
                SetSeparators(definition.ediFieldSeparator, definition.ediEscapeSeparator);
                exported += RecoverWrittenOrders(orderIds, Variant(bisidText).toInt32(), *stream);
                if (lastRunFailure_.empty())
                    exported += ExportOrders(orderIds, definition, *stream, currentOrderId);
                stream.reset();
            } else {
                XmlOrderExport xmlExport(connectionString_, lookups_.get());
                exported = xmlExport.XmlExportOrders(selection, bisidText, outputFile);
                if (!xmlExport.lastFailure().empty()) stopRun(xmlExport.lastFailure());
            }

            // Marked and on disk: counted even when the upload below fails and leaves them staged.
            lastExportedCount_ = exported;
            if (definition.ftp.ftpMode()) Upload(outputFile, definition);
        },
        [&]() -> Info {
            return "After processing " + std::to_string(exported) + " of " + std::to_string(total) +
                   " orders, processing order '" + currentOrderId + "'";
        });
    return finished ? exported : 0;
}

void WebOrderExport::Upload(const std::string& outputFile, const ExportFileDefinition& definition) {
    const std::string& exportFile = definition.fileName;
    const FtpSettings& ftpSettings = definition.ftp;
    // A run that wrote nothing (every order failed) sends the backend no empty file.
    std::error_code missing;
    if (std::filesystem::file_size(outputFile, missing) == 0 && !missing) {
        std::filesystem::remove(outputFile, missing);
        return;
    }
    auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
    // The staged file stays for a later run while the backend has not taken the previous one.
    if (ftp->filePresent(exportFile, ftpSettings)) {
        LogError("WebOrderExport.ProcessOrders", "Order export file " + trim(exportFile) +
                                                     " is already present on system " + trim(ftpSettings.system) +
                                                     ". Exported orders stay saved in file " + trim(outputFile));
        return;
    }
    FtpDelivery(outputFile, exportFile, ftpSettings).deliver();
}

bool WebOrderExport::SettleEarlierDelivery(const std::string& stagedFile, const ExportFileDefinition& definition) {
    // A delivery an earlier run began is settled first: until then the staged file is not
    // touched (the server may hold it whole under its temporary name).
    if (!definition.ftp.ftpMode()) return true;
    FtpDelivery delivery(stagedFile, definition.fileName, definition.ftp);
    std::string cause;
    const bool asked = guardLog(
        "WebOrderExport.ProcessOrders", [&] { (void)delivery.settle(); },
        [&]() -> Info {
            cause = currentFailure().Description;
            return descriptionInfo();
        });
    if (asked && delivery.openReason().empty()) return true;
    stopRun("the delivery of '" + stagedFile + "' that an earlier run began is not settled (" +
            (asked ? delivery.openReason() : oneLine(cause)) + "); no order is exported until it is");
    if (asked) LogError("WebOrderExport.ProcessOrders", lastRunFailure_);
    return false;
}

bool WebOrderExport::SelectOrders(const ExportFileDefinition& definition, bool xml, Dictionary& selection,
                                  std::vector<std::string>& orderIds) {
    const std::string bisidText = definition.bisid.toText();
    // The EDI export holds the selected ids only; the XML document is built from the selection
    // as a whole (ids with their business partners).
    if (!xml) {
        return guardLog("WebOrderExport.GetNewlySubmittedOrders", [&] {
            Connection connection;
            connection.open(connectionString_);
            orderIds = selectSubmittedOrders(connection, Variant(bisidText).toInt32());
            connection.close();
        });
    }
    Recordset orders;
    if (!GetNewlySubmittedOrders(orders, bisidText)) return false;
    for (orders.moveFirst(); !orders.eof(); orders.moveNext()) {
        orderIds.push_back(orders.field("ORDERID").toText());
        selection.add(orderIds.back(), orders.field("BUSINESSPARTNERID"));
    }
    return true;
}

bool WebOrderExport::OpenOutput(const ExportFileDefinition& definition, bool xml, const std::string& stagedFile,
                                std::string& outputFile, std::unique_ptr<EdiExportFile>& stream) {
    const std::string& exportFile = definition.fileName;
    if (definition.ftp.ftpMode() && !xml) {
        std::optional<TextWriter> staged = openTempEDIExportFile(definition.bisid.toText(), outputFile);
        if (!staged) raiseFailure(errnum::PathNotFound, "The staging file '" + stagedFile + "' cannot be opened");
        // The staged file is written like a local export file: each message whole or not at all.
        staged.reset();
        stream = std::make_unique<EdiExportFile>(outputFile);
    } else if (definition.ftp.ftpMode()) {
        outputFile = stagedFile;
    } else if (!xml) {
        outputFile = exportFile;
        return guardLog(
            "Order Export", [&] { stream = std::make_unique<EdiExportFile>(trim(exportFile)); },
            [&]() -> Info { return "EDI export file '" + trim(exportFile) + "' cannot be created."; });
    } else {
        outputFile = exportFile;
    }
    return true;
}

void WebOrderExport::SetSeparators(const std::string& fieldSeparator, const std::string& escapeSeparator) {
    guardRaise("WebOrderExport.SetSeparators", [&] {
        const std::string field = trim(fieldSeparator);
        const std::string escape = trim(escapeSeparator);
        fieldSeparator_ = field.empty() ? "," : field;
        escapeSeparator_ = escape.empty() ? "'" : escape;
    });
}

int32_t WebOrderExport::ExportOrders(const std::vector<std::string>& orderIds,
                                     const ExportFileDefinition& definition, EdiExportFile& stream,
                                     std::string& currentOrderId) {
    const int32_t bisid = Variant(definition.bisid.toText()).toInt32();
    int32_t exported = 0;
    std::vector<std::pair<std::string, std::string>> messages;
    auto started = std::chrono::steady_clock::now();
    Progress progress("export BIS " + std::to_string(bisid), orderIds.size());
    // The forms of a slice in a few statements; when that fails, each order is loaded on its own
    // and fails on its own.
    forEachLoadedSlice(connectionString_, orderIds, kLoadOrders, true, [&](const auto& slice, const OrderBatch* batch) {
        const CurrentBatch current(batch_, batch);
        for (const std::string& orderId : slice) {
            if (!lastRunFailure_.empty()) return false;
            SetSeparators(definition.ediFieldSeparator, definition.ediEscapeSeparator);
            currentOrderId = orderId;
            std::string message;
            if (ProcessOrder(orderId, message)) messages.emplace_back(orderId, std::move(message));
            progress.advance();
            if (messages.size() >= kBatchOrders || std::chrono::steady_clock::now() - started >= kBatchTime) {
                exported += WriteBatch(messages, bisid, stream);
                messages.clear();
                started = std::chrono::steady_clock::now();
            }
        }
        return true;
    });
    if (lastRunFailure_.empty()) exported += WriteBatch(messages, bisid, stream);
    return exported;
}

// Builds the order's message. An order whose message could not be built is not written and
// stays at status 0 for the next run.
bool WebOrderExport::ProcessOrder(const std::string& orderId, std::string& message) {
    bool built = false;
    guardLog(
        "WebOrderExport.ProcessOrder",
        [&] {
            std::shared_ptr<OrderForm> form =
                batch_ != nullptr && batch_->has(orderId)
                    ? batch_->form(orderId)
                    : Sls_GetComponent<IOrder>(kOrderProgId)->LoadOrderForm(orderId);
            if (!form) raiseFailure(exporterr::MissingOrderInfo, exporterr::MissingOrderInfoText);
            if (form->header.eof())
                raiseFailure(exporterr::MissingOrderHeader, exporterr::MissingOrderHeaderText);

            if (isCreditCardPayment(form->header.field("WEBPAYMENTMETHOD"))) {
                form->values.set("footer_text", lookups_->salesParameter("InvoiceText"));
                form->values.set("creditcard_ordertype",
                                 lookups_->salesParameter("Creditcard Ordertype for Backend"));
            }

            std::optional<ErrorState> failure;
            message = buildEdiMessage(form, messageSources(), failure);
            if (failure) raiseFailure(failure->Number, failure->Description, failure->Source);
            if (message.empty()) raiseFailure(errnum::Unspecified, "The EDI message of the order is empty");
            built = true;
        },
        [] { return Info(kProcessOrderInfo); });
    if (!built) message.clear();
    return built;
}

// The batch's messages reach the disk first and their orders are marked after: an order marked
// exported is always in the file, and an order that could not be marked is taken out again.
int32_t WebOrderExport::WriteBatch(const std::vector<std::pair<std::string, std::string>>& messages,
                                   int32_t bisid, EdiExportFile& stream) {
    if (messages.empty()) return 0;
    uint64_t mark = 0;
    std::string cause;
    const bool written = guardLog(
        "WebOrderExport.ProcessOrder",
        [&] {
            mark = stream.size();
            for (const auto& [orderId, message] : messages) stream.write(message);
            stream.flush();
        },
        [&]() -> Info {
            cause = currentFailure().Description;
            return Info(kProcessOrderInfo);
        });
    // A failed flush has taken its bytes out again: the batch's orders stay at 0.
    if (!written) {
        stopRun(cause);
        return 0;
    }

    std::vector<std::string> orderIds;
    orderIds.reserve(messages.size());
    for (const auto& [orderId, message] : messages) orderIds.push_back(orderId);
    const MarkResult result = marking(bisid).mark(
        orderIds, [&](const OrderIdSet& unmarked) { TakeOutMessages(stream, unmarked, mark); });
    if (!result.takenOut) {
        stopRun("messages of orders not marked exported could not be taken out of '" + stream.path() +
                "'" + (result.failure.empty() ? std::string() : ": " + result.failure));
    } else if (!result.failure.empty()) {
        stopRun("the orders of a batch could not be marked exported: " + result.failure);
    }
    return static_cast<int32_t>(result.marked.size());
}

void WebOrderExport::stopRun(const std::string& cause) {
    if (lastRunFailure_.empty()) lastRunFailure_ = cause.empty() ? "the export failed" : cause;
}

ExportMarking WebOrderExport::marking(int32_t bisid) const {
    return ExportMarking(connectionString_, bisid, "WebOrderExport.UpdateOrderStatus");
}

void WebOrderExport::TakeOutMessages(EdiExportFile& stream, const OrderIdSet& orderIds, uint64_t from) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const EdiMessageAt& message : findEdiMessages(stream.path(), fieldSeparator_, from)) {
        if (orderIds.count(message.orderId) != 0)
            ranges.emplace_back(message.offset, message.offset + message.length);
    }
    stream.cut(ranges);
}

int32_t WebOrderExport::RecoverWrittenOrders(std::vector<std::string>& orderIds, int32_t bisid,
                                             EdiExportFile& stream) {
    int32_t recovered = 0;
    // Orders whose messages may be in the file must not be written again: a recovery that
    // cannot finish stops the run.
    std::string cause;
    const bool recoveredAll = guardLog("WebOrderExport.ProcessOrders", [&] {
        if (stream.size() == 0) return;
        const std::unordered_set<std::string> selected(orderIds.begin(), orderIds.end());
        std::vector<EdiMessageAt> found;
        for (EdiMessageAt& message : findEdiMessages(stream.path(), fieldSeparator_)) {
            if (selected.count(message.orderId) != 0) found.push_back(std::move(message));
        }
        if (found.empty()) return;

        // An order counts as written when the file holds its whole message as it is built now.
        // Anything else of a selected order (a message cut short when the earlier run ended, one
        // that no longer matches the order, a second copy) is taken out; the order is then
        // written again like any other.
        std::vector<std::string> candidates;
        for (const EdiMessageAt& message : found) candidates.push_back(message.orderId);
        OrderBatch batch;
        const bool loaded = batch.tryLoad(connectionString_, candidates, true);
        const CurrentBatch current(batch_, loaded ? &batch : nullptr);
        std::vector<std::string> written;
        std::unordered_set<std::string> seen;
        std::vector<std::pair<uint64_t, uint64_t>> stale;
        for (const EdiMessageAt& at : found) {
            std::string message;
            bool whole = false;
            if (seen.insert(at.orderId).second && ProcessOrder(at.orderId, message) &&
                message.size() == at.length) {
                std::string stored(message.size(), '\0');
                std::ifstream file(stream.path(), std::ios::binary);
                file.seekg(static_cast<std::streamoff>(at.offset));
                file.read(stored.data(), static_cast<std::streamsize>(stored.size()));
                whole = file.gcount() == static_cast<std::streamsize>(stored.size()) && stored == message;
            }
            if (whole) {
                written.push_back(at.orderId);
            } else {
                stale.emplace_back(at.offset, at.offset + at.length);
            }
        }
        stream.cut(stale);
        // Orders marked, or moved on by someone else meanwhile, are not written again; so is an
        // order whose message could not be taken out (it stays at 0 for the next run).
        const MarkResult result = marking(bisid).recoverWritten(
            written, stream.path(), "WebOrderExport.ProcessOrders",
            [&](const OrderIdSet& unmarked) { TakeOutMessages(stream, unmarked, 0); });
        recovered = static_cast<int32_t>(result.marked.size());
        if (!result.takenOut || !result.failure.empty()) {
            cause = "the orders an interrupted run left in '" + stream.path() +
                    "' could not be marked exported" +
                    (result.failure.empty() ? std::string() : ": " + result.failure);
        }
        std::vector<std::string> remaining;
        remaining.reserve(orderIds.size());
        for (std::string& orderId : orderIds) {
            if (result.marked.count(orderId) != 0 || result.moved.count(orderId) != 0) continue;
            if (!result.takenOut && result.failed.count(orderId) != 0) continue;
            remaining.push_back(std::move(orderId));
        }
        orderIds.swap(remaining);
    }, [&]() -> Info {
        cause = currentFailure().Description;
        return descriptionInfo();
    });
    if (!recoveredAll || !cause.empty()) stopRun(cause);
    return recovered;
}

EdiMessageSources WebOrderExport::messageSources() {
    return {connectionString_, fieldSeparator_, escapeSeparator_, lookups_.get(), batch_, &membership_};
}

int32_t WebOrderExport::DetermineAddressInfo(int32_t partnerId, int32_t addressId, const std::string& addressType,
                                             std::string& addressCode, const Variant& backendType) {
    return EdiMessageBuilder(messageSources())
        .DetermineAddressInfo(partnerId, addressId, addressType, addressCode, backendType);
}

}  // namespace qel
