// The EDI order message of one order: the ENV and HDR records, the order's addresses, header and
// footer texts, its lines with their variants, addresses and texts, and the freight line. The
// builder only reads: it writes no file and marks no order (the export run does: web_order_export.h).
//
// Rules:
// - build() gives the whole message, or "" with failure() set: a record that cannot be built is
//   logged under its own method, and the first such failure keeps the order out of the file.
// - Field values are trimmed, Null is "", and the field separator inside a value becomes the
//   escape separator (EDIEncode).
// - With the run's lookups and batch the builder asks the database nothing twice in a run;
//   without them (the shop's own call of DetermineAddressInfo) it looks each value up itself.
//
// The implementation is split by record: edi_order_header.cpp (message, header and text records,
// encoding), edi_order_lines.cpp (line, variant and freight records), address_determination.cpp
// (address codes and records).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/host/membership.h"
#include "lib/host/selector.h"
#include "platform/failure.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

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

// Where the builder takes what a message needs besides the order form.
struct EdiMessageSources {
    std::string connectionString;
    std::string fieldSeparator = ",";
    std::string escapeSeparator = "'";
    ExportLookups* lookups = nullptr;   // the run's lookups, or null
    const OrderBatch* batch = nullptr;  // the batch the order was loaded with, or null
    std::shared_ptr<IMembership>* membership = nullptr;  // a session kept across messages, or null
};

class EdiMessageBuilder {
public:
    explicit EdiMessageBuilder(EdiMessageSources sources);

    // The order's message ("" when a record could not be built: see failure()).
    std::string build(const std::shared_ptr<OrderForm>& form);
    // The first failure of the last build, if any.
    const std::optional<ErrorState>& failure() const { return messageFailure_; }

    // 1 the backend has a code for the address (in addressCode), 2 it is the partner's default
    // address of that kind ("DEL" or "INV"), 3 neither, 0 the determination failed (addressCode
    // then keeps what it had).
    int32_t DetermineAddressInfo(int32_t partnerId, int32_t addressId, const std::string& addressType,
                                 std::string& addressCode, const Variant& backendType);

private:
    // The message, its header and text records (edi_order_header.cpp).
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

    static bool HasValue(const Variant& value);
    // A field value: trimmed, or "" for Null.
    static std::string fieldText(const Recordset& rows, const char* column);
    std::string encodedField(const Recordset& rows, const char* column);
    static std::string dateField(const Recordset& rows, const char* column);
    std::string itemCode(const std::string& partNumber, const BackendSelection& backend);

    std::string connectionString_;
    std::string fieldSeparator_;
    std::string escapeSeparator_;
    ExportLookups* lookups_;
    const OrderBatch* batch_;
    std::shared_ptr<IMembership> ownMembership_;
    std::shared_ptr<IMembership>& membership_;
    int16_t currentLineNumber_ = 0;
    std::string lineAddressCode_;
    std::optional<ErrorState> messageFailure_;
};

// The message of one order as a function of its form and sources; failure as build() leaves it.
std::string buildEdiMessage(const std::shared_ptr<OrderForm>& form, const EdiMessageSources& sources,
                            std::optional<ErrorState>& failure);

}  // namespace qel
