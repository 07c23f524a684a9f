// The export run: selection of the submitted orders of a BIS instance, the output file (local or
// staged for FTP), writing each order and marking it exported, and the upload.
#include "export/web_order_export.h"

#include <filesystem>

#include "export/edi_export_file.h"
#include "export/xml_order_export.h"
#include "lib/file_handling.h"
#include "lib/ftp_operations.h"
#include "lib/guard.h"
#include "lib/host/log.h"
#include "lib/host/order.h"
#include "lib/host/sales_parameter.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/connection.h"

namespace qel {

namespace {

// The information of a failed order: where the export file is defined.
const char* const kProcessOrderInfo =
    "EDI export of orders failed. The export file is defined in the 'Order Export File' (Ondrel manager "
    "page)";

bool localFileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

Variant WebOrderExport::Run(const std::string& i_sBisid, const std::string& i_sEDIExportFile,
                            const std::string& i_sEDIExportMessageType,
                            const std::string& i_sEDIFieldSeparator, const std::string& i_sEDIEscapeSeparator,
                            const std::string& i_sUseFtp, const std::string& i_sSystem,
                            const std::string& i_sSystemPort, const std::string& i_sProxyServer,
                            const std::string& i_sProxyPort, const std::string& i_sLogin,
                            const std::string& i_sPassword) {
    lastExportedCount_ = 0;
    guardLog("WebOrderExport.Run", [&] {
        ExportFileDefinition definition;
        definition.bisid = Variant(i_sBisid);
        definition.fileName = i_sEDIExportFile;
        definition.exportMessageType = i_sEDIExportMessageType;
        definition.ediFieldSeparator = i_sEDIFieldSeparator;
        definition.ediEscapeSeparator = i_sEDIEscapeSeparator;
        definition.ftp = FtpSettings{i_sUseFtp,    i_sSystem, i_sSystemPort, i_sProxyServer,
                                     i_sProxyPort, i_sLogin,  i_sPassword};
        InitDB();
        const int32_t exported = ProcessOrders(definition);
        lastExportedCount_ = exported;
        if (exported > 0) {
            auto log = Sls_GetComponent<ILog>(kLogProgId);
            log->WriteEntry("WebOrderExport",
                            "WebOrderExport submitted " + std::to_string(exported) +
                                " orders to export file for BISID " + i_sBisid,
                            static_cast<int16_t>(Severity::Information));
        }
    });
    return Variant();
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
        orders = connection.query(
            "SELECT ORDERID, BUSINESSPARTNERID FROM ORDERHEADER WHERE ORDERSTATUS = 0 And (BISID = ? Or "
            "BISID IS "
            "NULL)  ORDER BY BUSINESSPARTNERID",
            {Variant(bis)});
        connection.close();
        selected = true;
    });
    return selected;
}

int32_t WebOrderExport::ProcessOrders(const ExportFileDefinition& definition) {
    const std::string bisidText = definition.bisid.toText();
    const std::string& exportFile = definition.fileName;
    const FtpSettings& ftpSettings = definition.ftp;
    const bool xml = definition.exportMessageType == "1";
    int32_t exported = 0;
    int32_t total = 0;
    std::string currentOrderId;
    const bool finished = guardLog(
        "WebOrderExport.ProcessOrders",
        [&] {
            // Uploads the staged file unless the backend has not yet taken the previous one; the
            // staged file then stays for a later run.
            const auto upload = [&](const std::string& outputFile) {
                auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
                if (ftp->filePresent(exportFile, ftpSettings)) {
                    LogError("WebOrderExport.ProcessOrders",
                             "Order export file " + trim(exportFile) + " is already present on system " +
                                 trim(ftpSettings.system) + ". Exported orders stay saved in file " +
                                 trim(outputFile));
                    return;
                }
                ftp->putFile(outputFile, exportFile, ftpSettings);
                if (localFileExists(outputFile)) std::filesystem::remove(outputFile);
            };

            Recordset orders;
            if (!GetNewlySubmittedOrders(orders, bisidText)) return;
            const std::string stagedFile = getTempEDIPath() + "/" + bisidText + (xml ? ".xml" : ".edi");

            if (orders.isEmpty()) {
                // A file staged by an earlier run whose upload found the backend's file still there.
                if (ftpSettings.ftpMode() && localFileExists(stagedFile)) {
                    auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
                    if (!ftp->filePresent(exportFile, ftpSettings)) upload(stagedFile);
                }
                return;
            }

            Dictionary selection;
            for (orders.moveFirst(); !orders.eof(); orders.moveNext()) {
                selection.add(orders.field("ORDERID").toText(), orders.field("BUSINESSPARTNERID"));
            }
            total = static_cast<int32_t>(orders.recordCount());

            std::string outputFile;
            std::unique_ptr<EdiExportFile> stream;
            if (ftpSettings.ftpMode() && !xml) {
                std::optional<TextWriter> staged = openTempEDIExportFile(bisidText, outputFile);
                if (!staged) {
                    raiseFailure(errnum::PathNotFound,
                                 "The staging file '" + stagedFile + "' cannot be opened");
                }
                // The staged file is written like a local export file: each message whole or not at all.
                staged.reset();
                stream = std::make_unique<EdiExportFile>(outputFile);
            } else if (ftpSettings.ftpMode()) {
                outputFile = stagedFile;
            } else if (!xml) {
                outputFile = exportFile;
                const bool opened = guardLog(
                    "Order Export", [&] { stream = std::make_unique<EdiExportFile>(trim(exportFile)); },
                    [&]() -> Info {
                        return "EDI export file '" + trim(exportFile) + "' cannot be created.";
                    });
                if (!opened) return;
            } else {
                outputFile = exportFile;
            }

            if (!xml) {
                const int32_t bisid = Variant(bisidText).toInt32();
                for (const auto& [orderId, partner] : selection.entries()) {
                    SetSeparators(definition.ediFieldSeparator, definition.ediEscapeSeparator);
                    currentOrderId = orderId;
                    if (ProcessOrder(orderId, bisid, *stream, fieldSeparator_)) ++exported;
                }
                stream.reset();
            } else {
                XmlOrderExport xmlExport(connectionString_);
                exported = xmlExport.XmlExportOrders(selection, bisidText, outputFile);
            }

            if (ftpSettings.ftpMode()) upload(outputFile);
        },
        [&]() -> Info {
            return "After processing " + std::to_string(exported) + " of " + std::to_string(total) +
                   " orders, processing order '" + currentOrderId + "'";
        });
    return finished ? exported : 0;
}

void WebOrderExport::SetSeparators(const std::string& fieldSeparator, const std::string& escapeSeparator) {
    guardRaise("WebOrderExport.SetSeparators", [&] {
        const std::string field = trim(fieldSeparator);
        const std::string escape = trim(escapeSeparator);
        fieldSeparator_ = field.empty() ? "," : field;
        escapeSeparator_ = escape.empty() ? "'" : escape;
    });
}

// Writes the order's message and then marks the order exported. An order whose message could
// not be built, or could not be written, stays at status 0; one that could not be marked is taken
// out of the file again, so that the next run does not send it twice.
bool WebOrderExport::ProcessOrder(const std::string& orderId, int32_t bisid, EdiExportFile& stream,
                                  const std::string& fieldSeparator) {
    bool exported = false;
    guardLog(
        "WebOrderExport.ProcessOrder",
        [&] {
            messageFailure_.reset();
            auto order = Sls_GetComponent<IOrder>(kOrderProgId);
            std::shared_ptr<OrderForm> form = order->LoadOrderForm(orderId);
            if (!form) raiseFailure(exporterr::MissingOrderInfo, exporterr::MissingOrderInfoText);
            if (form->header.eof())
                raiseFailure(exporterr::MissingOrderHeader, exporterr::MissingOrderHeaderText);

            if (isCreditCardPayment(form->header.field("WEBPAYMENTMETHOD"))) {
                auto parameters = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId);
                form->values.set("footer_text", parameters->GetParameterValue("InvoiceText"));
                form->values.set("creditcard_ordertype",
                                 parameters->GetParameterValue("Creditcard Ordertype for Backend"));
            }

            const std::string message = ProcessOneOrder(form, fieldSeparator);
            if (messageFailure_) {
                const ErrorState failure = *messageFailure_;
                messageFailure_.reset();
                raiseFailure(failure.Number, failure.Description, failure.Source);
            }
            if (message.empty()) raiseFailure(errnum::Unspecified, "The EDI message of the order is empty");

            const uint64_t mark = stream.size();
            stream.write(message);
            if (!UpdateOrderStatus(orderId, bisid)) {
                stream.truncate(mark);
                return;
            }
            exported = true;
        },
        [] { return Info(kProcessOrderInfo); });
    return exported;
}

bool WebOrderExport::UpdateOrderStatus(const std::string& orderId, int32_t bisid) {
    return guardLog("WebOrderExport.UpdateOrderStatus", [&] {
        ExecuteSQL("UPDATE ORDERHEADER SET ORDERSTATUS = 1, BISID = ? WHERE ORDERID = ?",
                   {Variant(bisid), Variant(orderId)});
    });
}

void WebOrderExport::ExecuteSQL(const std::string& statement, const std::vector<Variant>& params) {
    guardRaise("QelOrderProcess.WebOrderExport.ExecuteSQL", [&] {
        Connection connection;
        connection.open(connectionString_);
        connection.execute(statement, params);
        connection.close();
    });
}

bool WebOrderExport::HasValue(const Variant& value) {
    bool present = false;
    guardRaise("WebOrderExport.HasValue",
               [&] { present = !value.isNull() && !value.isEmpty() && !value.toText().empty(); });
    return present;
}

bool WebOrderExport::guardRecord(const std::string& method, const std::function<void()>& body) {
    return runGuarded(body, [&](const ErrorState& failure) {
        LogError(method, descriptionInfo());
        if (!messageFailure_) messageFailure_ = failure;
    });
}

std::string WebOrderExport::fieldText(const Recordset& rows, const char* column) {
    return textOrEmpty(rows.field(column));
}

std::string WebOrderExport::encodedField(const Recordset& rows, const char* column) {
    return EDIEncode(Variant(fieldText(rows, column)));
}

std::string WebOrderExport::dateField(const Recordset& rows, const char* column) {
    const Variant& value = rows.field(column);
    return HasValue(value) ? formatDate(value.toDate(), "yyyymmdd") : std::string();
}

}  // namespace qel
