// Applying the confirmation pairs to the order headers.
#include <cstdint>
#include <string_view>

#include "confirmation/web_order_confirmation.h"
#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/connection.h"
#include "platform/failure.h"

namespace qel {

namespace {

constexpr size_t kSalesOrderNrSize = 9;
constexpr int32_t kBatchSize = 10000;

// The database compares these values as fixed-length text: trailing blanks do not count,
// leading blanks do.
std::string fixedLengthText(std::string_view text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

OrderStatus nextStatus(const Recordset& header) {
    if (isCreditCardPayment(header.field("WEBPAYMENTMETHOD"))) return OrderStatus::InFulfilment;
    const Variant& url = header.field("ACKNOWLEDGEMENTURL");
    if (!url.isNull() && !url.isEmpty() && !url.toText().empty()) return OrderStatus::AwaitingAcknowledgement;
    return OrderStatus::Confirmed;
}

}  // namespace

void WebOrderConfirmation::UpdateDatabase(const ConfirmationMap& confirmations) {
    // Outside the body, so that the failure handler can still keep the updates that ran.
    Connection connection;
    runGuarded(
        [&] {
            connection.open(ConnectionString());
            Command select = connection.prepare(
                "SELECT WEBPAYMENTMETHOD, ACKNOWLEDGEMENTURL FROM ORDERHEADER WHERE ORDERID = ?");
            Command update = connection.prepare(
                "UPDATE ORDERHEADER SET ORDERSTATUS = ?, SALESORDERNR = ? WHERE ORDERID = ? AND ORDERSTATUS "
                "= 1");
            const auto& entries = confirmations.entries();
            for (int32_t k = 0; k < static_cast<int32_t>(entries.size()); ++k) {
                const auto& [key, item] = entries[static_cast<size_t>(k)];
                // Committing per update costs a disk flush each; per batch keeps large files quick.
                if (!connection.inTransaction()) connection.beginTrans();
                const std::string orderId = fixedLengthText(key);
                Recordset header = select.query({Variant(orderId)});
                if (header.isEmpty()) {
                    LogError(
                        "WebOrderConfirmation.UpdateDatabase: Order read from acknowledgement file with ID " +
                        key + " not found in Ondrel database");
                } else {
                    const std::string salesOrderNr = fixedLengthText(item);
                    if (salesOrderNr.size() > kSalesOrderNrSize) {
                        // Cutting the number down would record a wrong sales order on the order.
                        raiseFailure(errnum::InvalidCall, "The backend sales order number '" + item +
                                                              "' of order '" + key + "' is longer than " +
                                                              std::to_string(kSalesOrderNrSize) +
                                                              " characters");
                    }
                    update.execute(
                        {Variant(toNumber(nextStatus(header))), Variant(salesOrderNr), Variant(orderId)});
                }
                if ((k + 1) % kBatchSize == 0) connection.commitTrans();
            }
            if (connection.inTransaction()) connection.commitTrans();
            connection.close();
        },
        [&](const ErrorState&) {
            // Updates made before the failure stay, as they would have one statement at a time.
            // (A database that has already aborted the transaction keeps nothing of this batch;
            // the file stays and is read again.)
            runGuarded(
                [&] {
                    if (connection.inTransaction()) connection.commitTrans();
                },
                [](const ErrorState&) {});
            connection.close();
            RaiseError("WebOrderConfirmation.UpdateDatabase");
        });
}

std::string WebOrderConfirmation::ConnectionString() {
    guardRaise("WebOrderConfirmation.ConnectionString", [&] {
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

}  // namespace qel
