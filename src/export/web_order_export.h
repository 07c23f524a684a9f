// WebOrderExport (ProgID "QelOrderProcess.WebOrderExport"): hands newly submitted web orders of
// one backend integration server (BIS) instance to the backend, as EDI order messages or as one
// XML document, in a local file or uploaded by FTP, and marks them exported.
//
// Rules:
// - One object serves one Run at a time; the members below live for that Run (connection
//   string, separators, the line being written, its address code).
// - An order is marked exported (status 1, its BISID) only after its whole message is on disk.
//   An order whose message could not be built is not written and stays at status 0; the run
//   goes on with the next order.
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

#include "lib/export_file_definition.h"
#include "lib/host/membership.h"
#include "lib/host/selector.h"
#include "lib/order_process_classes.h"
#include "platform/dictionary.h"
#include "platform/failure.h"
#include "platform/recordset.h"
#include "platform/variant.h"

namespace qel {

class EdiExportFile;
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

class WebOrderExport : public WebOrderExportOperations {
public:
    Variant Run(const std::string& i_sBisid, const std::string& i_sEDIExportFile,
                const std::string& i_sEDIExportMessageType, const std::string& i_sEDIFieldSeparator,
                const std::string& i_sEDIEscapeSeparator, const std::string& i_sUseFtp,
                const std::string& i_sSystem, const std::string& i_sSystemPort,
                const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                const std::string& i_sLogin, const std::string& i_sPassword) override;

    // 1 the backend has a code for the address (in o_sAddressCodeID), 2 it is the partner's
    // default address of that kind ("DEL" or "INV"), 3 neither, 0 the determination failed
    // (o_sAddressCodeID then keeps what it had).
    int32_t DetermineAddressInfo(int32_t i_lBPID, int32_t i_lAddressID, const std::string& i_sAddressType,
                                 std::string& o_sAddressCodeID, const Variant& iBackendType);

    // The number of orders the last Run exported (marked status 1); for the command line.
    int32_t lastExportedCount() const { return lastExportedCount_; }

private:
    // Run, selection, output and status (web_order_export.cpp).
    void InitDB();
    bool GetNewlySubmittedOrders(Recordset& orders, const std::string& bisid);
    // The run of one definition (its values as Run received them).
    int32_t ProcessOrders(const ExportFileDefinition& definition);
    bool ProcessOrder(const std::string& orderId, int32_t bisid, EdiExportFile& stream,
                      const std::string& fieldSeparator);
    bool UpdateOrderStatus(const std::string& orderId, int32_t bisid);
    void SetSeparators(const std::string& fieldSeparator, const std::string& escapeSeparator);
    void ExecuteSQL(const std::string& statement, const std::vector<Variant>& params);
    static bool HasValue(const Variant& value);

    // The message, its header and text records (edi_order_header.cpp).
    std::string ProcessOneOrder(const std::shared_ptr<OrderForm>& form, const std::string& fieldSeparator);
    std::string GetOrderHeader(const OrderForm& form);
    std::string GetOrderHeaderText(const OrderForm& form);
    std::string GetOrderFooterText(const OrderForm& form);
    std::string FormatString(const std::string& prefix, const Variant& text);
    std::string EDIEncode(const Variant& value);
    std::string GetEDINetworkAddres(const std::string& customerCode, const std::string& orderType);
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
};

}  // namespace qel
