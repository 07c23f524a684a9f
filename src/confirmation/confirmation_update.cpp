// Applying the confirmation pairs to the order headers.
#include "confirmation/confirmation_update.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "orders/order_transitions.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/failure.h"
#include "platform/process/progress.h"
#include "platform/utf8_text.h"

namespace qel {

namespace {

constexpr size_t kSalesOrderNrSize = 9;
constexpr size_t kOrderIdSize = 32;
// A batch is committed after this much work or this many entries, whichever comes first: each
// commit costs a disk flush, and a failed entry makes the batch's earlier entries run again.
constexpr auto kBatchTime = std::chrono::seconds(1);
constexpr size_t kBatchSize = 100000;

// The database compares these values as fixed-length text: trailing blanks do not count,
// leading blanks do.
std::string fixedLengthText(std::string_view text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// Why an entry cannot be applied whatever the database holds; "" when it can be tried.
std::string rejectionBeforeUpdate(std::string_view key, std::string_view item) {
    if (key.find('\0') != std::string_view::npos || item.find('\0') != std::string_view::npos)
        return "the line holds a NUL byte";
    // Bytes that are not UTF-8 are never stored (PostgreSQL refuses them, SQLite would keep them).
    if (!isValidUtf8(key)) return "the order number holds bytes that are not UTF-8 text";
    if (!isValidUtf8(item))
        return "the backend sales order number of order '" + std::string(key) +
               "' holds bytes that are not UTF-8 text";
    if (fixedLengthText(item).empty())
        return "the line has no backend sales order number for order '" + std::string(key) + "'";
    if (fixedLengthText(key).size() > kOrderIdSize)
        return "the order number '" + std::string(key) + "' is longer than " + std::to_string(kOrderIdSize) +
               " characters";
    // Cutting the number down would record a wrong sales order on the order.
    if (fixedLengthText(item).size() > kSalesOrderNrSize)
        return "the backend sales order number '" + std::string(item) + "' of order '" + std::string(key) +
               "' is longer than " + std::to_string(kSalesOrderNrSize) + " characters";
    return {};
}

std::string textOf(const Variant& field) {
    return field.isNull() || field.isEmpty() ? std::string() : fixedLengthText(field.toText());
}

// Applies the pairs one after the other in batches on one connection, each batch one
// transaction: committing per update would cost a disk flush each.
class ConfirmationApplier {
public:
    // `uncommitted` counts the orders confirmed in the open transaction, `confirmed` those
    // committed; both stay with the caller so that a failure can still keep what ran.
    ConfirmationApplier(Connection& connection, const ConfirmationMap& confirmations, int64_t& uncommitted,
                        int64_t& confirmed)
        : connection_(connection),
          confirmations_(confirmations),
          select_(connection.prepare("SELECT WEBPAYMENTMETHOD, ACKNOWLEDGEMENTURL, ORDERSTATUS, SALESORDERNR "
                                     "FROM ORDERHEADER WHERE ORDERID = ?")),
          update_(prepareConfirmedMark(connection)),
          skipped_(confirmations.count(), false),
          reported_(confirmations.count(), false),
          uncommitted_(uncommitted),
          confirmed_(confirmed) {}

    // The cause when the k-th entry is not applied; "" when it is applied (or already was).
    // A failure that is not the entry's own stops the update (raised).
    std::string applyEntry(size_t k) {
        if (!connection_.inTransaction()) {
            connection_.beginTrans();
            batchStart_ = k;
            batchBegun_ = std::chrono::steady_clock::now();
        }
        std::string reason = rejectionBeforeUpdate(confirmations_.key(k), confirmations_.item(k));
        if (reason.empty()) reason = applyGuarded(k);
        if (!reason.empty()) skipped_[k] = true;
        if (k + 1 - batchStart_ >= kBatchSize || std::chrono::steady_clock::now() - batchBegun_ >= kBatchTime)
            commit();
        return reason;
    }

    void commit() {
        if (!connection_.inTransaction()) return;
        connection_.commitTrans();
        confirmed_ += uncommitted_;
        uncommitted_ = 0;
    }

private:
    std::string applyGuarded(size_t k) {
        std::string reason;
        const size_t errorsBefore = connection_.errors().size();
        ErrorState cause;
        if (runGuarded([&] { reason = apply(k); }, [&](const ErrorState& state) { cause = state; })) return reason;
        // Only a failure caused by this entry's values is the entry's own; any other (connection,
        // missing table) stops the update, and the file stays.
        const bool ownFailure = connection_.errors().size() > errorsBefore &&
                                isValueError(connection_.dialect(), connection_.errors().back().nativeError);
        if (!ownFailure) RaiseErrorFull(cause.Number, cause.Source, cause.Description, cause.HelpFile, cause.HelpContext);
        // A failed statement may have spoilt the transaction (PostgreSQL aborts it): start it
        // again with the batch's earlier entries.
        connection_.rollbackTrans();
        connection_.beginTrans();
        uncommitted_ = 0;
        for (size_t j = batchStart_; j < k; ++j)
            if (!skipped_[j]) apply(j);
        return cause.Description;
    }

    // Applies the k-th pair; the cause when the pair cannot be applied.
    std::string apply(size_t k) {
        const std::string_view key = confirmations_.key(k);
        const std::string_view item = confirmations_.item(k);
        const std::string orderId = fixedLengthText(key);
        Recordset header = select_.query({Variant(orderId)});
        if (header.isEmpty()) {
            if (!reported_[k])
                LogError(
                    "WebOrderConfirmation.UpdateDatabase: Order read from acknowledgement file "
                    "with ID " +
                    std::string(key) + " not found in Ondrel database");
            reported_[k] = true;
            return "order '" + std::string(key) + "' is not in the shop";
        }
        const Variant status = header.field("ORDERSTATUS");
        if (orderStatusOf(status) != OrderStatus::Exported) {
            // A file read again after an interrupted import: this pair is already applied.
            if (textOf(header.field("SALESORDERNR")) == fixedLengthText(item)) return {};
            return "order '" + std::string(key) + "' is at status " + orderStatusLabel(status) +
                   ", not waiting for its confirmation";
        }
        const OrderStatus next =
            statusAfterConfirmation(header.field("WEBPAYMENTMETHOD"), header.field("ACKNOWLEDGEMENTURL"));
        if (markConfirmed(update_, orderId, next, fixedLengthText(item)) == 0)
            return "order '" + std::string(key) + "' changed while it was confirmed";
        ++uncommitted_;
        return {};
    }

    Connection& connection_;
    const ConfirmationMap& confirmations_;
    Command select_;
    Command update_;
    std::vector<bool> skipped_;
    std::vector<bool> reported_;  // "not found" logged once per entry
    int64_t& uncommitted_;
    int64_t& confirmed_;
    size_t batchStart_ = 0;
    std::chrono::steady_clock::time_point batchBegun_;
};

}  // namespace

std::vector<RejectedConfirmation> applyConfirmations(const ConfirmationMap& confirmations,
                                                     const std::function<std::string()>& connectionString,
                                                     int64_t& confirmed) {
    std::vector<RejectedConfirmation> rejected;
    // Outside the body, so that the failure handler can still keep the updates that ran.
    Connection connection;
    int64_t uncommitted = 0;
    runGuarded(
        [&] {
            connection.open(connectionString());
            ConfirmationApplier applier(connection, confirmations, uncommitted, confirmed);
            Progress progress("confirmation import", confirmations.count());
            for (size_t k = 0; k < confirmations.count(); ++k) {
                if (std::string reason = applier.applyEntry(k); !reason.empty())
                    rejected.push_back({k, std::move(reason)});
                progress.advance();
            }
            applier.commit();
            connection.close();
        },
        [&](const ErrorState&) {
            // Updates made before the failure stay, as they would have one statement at a time.
            // (A database that has already aborted the transaction keeps nothing of this batch;
            // the file stays and is read again.)
            runGuarded(
                [&] {
                    if (connection.inTransaction()) {
                        connection.commitTrans();
                        confirmed += uncommitted;
                    }
                },
                [](const ErrorState&) {});
            connection.close();
            RaiseError("WebOrderConfirmation.UpdateDatabase");
        });
    return rejected;
}

}  // namespace qel
