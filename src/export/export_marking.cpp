#include "export/export_marking.h"

#include <algorithm>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "orders/order_transitions.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

// Orders marked by one statement. A short last slice repeats its last id, so that every slice
// runs the same statement text (prepared once per session).
constexpr size_t kMarkSlice = 200;

// The ids of the slice starting at `from`, the last repeated up to the slice's length.
std::vector<Variant> sliceOf(const std::vector<std::string>& orderIds, size_t from) {
    std::vector<Variant> slice;
    for (size_t i = from; i < from + kMarkSlice; ++i) slice.emplace_back(orderIds[std::min(i, orderIds.size() - 1)]);
    return slice;
}

// Logs a failure that was caught earlier, as if it were current now.
void logFailure(const std::string& source, const ErrorState& failure, const Info& info) {
    runGuarded([&] { throw Failure(failure); }, [&](const ErrorState&) { LogError(source, info); });
}

}  // namespace

ExportMarking::ExportMarking(std::string connectionString, std::optional<int32_t> bisid,
                             std::string orderSource)
    : connectionString_(std::move(connectionString)), bisid_(bisid), orderSource_(std::move(orderSource)) {}

MarkResult ExportMarking::mark(const std::vector<std::string>& orderIds, const TakeOutFn& takeOut) {
    MarkResult result;
    if (orderIds.empty()) return result;
    const OrderIdSet all(orderIds.begin(), orderIds.end());
    // Nothing is committed yet: the whole batch leaves the file, every order stays at 0.
    const auto giveUp = [&](const ErrorState& cause) {
        result = MarkResult();
        result.failed = all;
        result.failure = cause.Description;
        logFailure(orderSource_, cause,
                   std::to_string(orderIds.size()) +
                       " order(s) cannot be marked exported; their messages are taken out of the export "
                       "file again and the orders wait for the next run");
        result.takenOut = guardLog(orderSource_, [&] { takeOut(all); });
        return result;
    };

    Connection connection;
    std::optional<Transaction> transaction;
    OrderIdSet changed;
    std::vector<std::pair<std::string, ErrorState>> refused;
    ErrorState cause;
    if (!update(connection, transaction, orderIds, changed, refused, cause)) {
        transaction.reset();
        return giveUp(cause);
    }
    for (const auto& [orderId, failure] : refused) {
        logFailure(orderSource_, failure, failure.Description);
        result.failed.insert(orderId);
    }
    OrderIdSet unmarked = result.failed;
    for (const std::string& orderId : orderIds) {
        if (changed.count(orderId) == 0 && result.failed.count(orderId) == 0) {
            noteMoved(orderId, result);
            unmarked.insert(orderId);
        }
    }
    // The file must not keep them; until it is brought in line nothing is committed.
    if (!unmarked.empty() && !guardLog(orderSource_, [&] { takeOut(unmarked); })) {
        transaction.reset();
        return giveUp(ErrorState{errnum::Unspecified, orderSource_,
                                 "the export file cannot be brought in line with the orders marked", "", 0});
    }
    if (runGuarded([&] { transaction->commit(); }, [&](const ErrorState& failure) { cause = failure; })) {
        transaction.reset();
        connection.close();
        result.marked = std::move(changed);
        return result;
    }

    // The commit failed, perhaps after the database had it: what is still at 0 leaves the file.
    transaction.reset();
    runGuarded([&] { connection.close(); }, [](const ErrorState&) {});
    return settleFailedCommit(std::move(result), orderIds, unmarked, cause, takeOut);
}

bool ExportMarking::update(Connection& connection, std::optional<Transaction>& transaction,
                           const std::vector<std::string>& orderIds, OrderIdSet& changed,
                           std::vector<std::pair<std::string, ErrorState>>& refused, ErrorState& cause) {
    const auto noteCause = [&](const ErrorState& failure) { cause = failure; };
    bool updated = runGuarded(
        [&] {
            connection.open(connectionString_);
            transaction.emplace(connection);
            markSet(connection, orderIds, changed);
        },
        noteCause);
    if (updated) return true;
    // The set statement failed: each order on its own, so that only an order the database
    // refuses stays unmarked.
    transaction.reset();
    runGuarded([&] { connection.close(); }, [](const ErrorState&) {});
    changed.clear();
    updated = runGuarded(
        [&] {
            connection.open(connectionString_);
            transaction.emplace(connection);
            markEach(connection, orderIds, changed, refused);
        },
        noteCause);
    // A database that refuses every order refuses the batch, not the orders: one cause.
    if (updated && changed.empty() && refused.size() == orderIds.size()) {
        cause = refused.front().second;
        return false;
    }
    return updated;
}

MarkResult ExportMarking::settleFailedCommit(MarkResult result, const std::vector<std::string>& orderIds,
                                             const OrderIdSet& unmarked, const ErrorState& cause,
                                             const TakeOutFn& takeOut) {
    OrderIdSet waiting;
    std::vector<std::string> kept;
    for (const std::string& orderId : orderIds) {
        if (unmarked.count(orderId) == 0) kept.push_back(orderId);
    }
    logFailure(orderSource_, cause, "the commit of the orders marked exported failed");
    if (!guardLog(orderSource_, [&] { waiting = stillNew(kept); })) {
        result.takenOut = false;
        result.failure = cause.Description;
        result.failed = OrderIdSet(orderIds.begin(), orderIds.end());
        return result;
    }
    for (const std::string& orderId : kept) {
        if (waiting.count(orderId) == 0) result.marked.insert(orderId);
    }
    result.failed.insert(waiting.begin(), waiting.end());
    result.failure = cause.Description;
    if (!waiting.empty()) result.takenOut = guardLog(orderSource_, [&] { takeOut(waiting); });
    return result;
}

void ExportMarking::markSet(Connection& connection, const std::vector<std::string>& orderIds,
                            OrderIdSet& changed) {
    const std::optional<Variant> bisid = bisid_ ? std::optional<Variant>(Variant(*bisid_)) : std::nullopt;
    for (size_t from = 0; from < orderIds.size(); from += kMarkSlice) {
        Recordset rows = markExported(connection, sliceOf(orderIds, from), bisid);
        for (; !rows.eof(); rows.moveNext()) changed.insert(rows.field("ORDERID").toText());
    }
}

void ExportMarking::markEach(Connection& connection, const std::vector<std::string>& orderIds,
                             OrderIdSet& changed, std::vector<std::pair<std::string, ErrorState>>& refused) {
    const std::optional<Variant> bisid = bisid_ ? std::optional<Variant>(Variant(*bisid_)) : std::nullopt;
    for (const std::string& orderId : orderIds) {
        connection.execute("SAVEPOINT mark_order");
        int64_t rows = 0;
        if (runGuarded([&] { rows = markOneExported(connection, orderId, bisid); },
                       [&](const ErrorState& failure) { refused.emplace_back(orderId, failure); })) {
            if (rows != 0) changed.insert(orderId);
        } else {
            // When the transaction itself is gone (a full disk may end it), the savepoint is too
            // and this raises: the batch has failed as a whole.
            connection.execute("ROLLBACK TO SAVEPOINT mark_order");
        }
        connection.execute("RELEASE SAVEPOINT mark_order");
    }
}

OrderIdSet ExportMarking::stillNew(const std::vector<std::string>& orderIds) {
    OrderIdSet waiting;
    if (orderIds.empty()) return waiting;
    Connection connection;
    connection.open(connectionString_);
    for (size_t from = 0; from < orderIds.size(); from += kMarkSlice) {
        Recordset rows = stillWaitingForExport(connection, sliceOf(orderIds, from));
        for (; !rows.eof(); rows.moveNext()) waiting.insert(rows.field("ORDERID").toText());
    }
    connection.close();
    return waiting;
}

void ExportMarking::noteMoved(const std::string& orderId, MarkResult& result) {
    result.moved.insert(orderId);
    LogWarning(orderSource_, "Order " + orderId +
                                 " is no longer waiting for export (its status changed since it was "
                                 "selected): its message is taken out of the export file");
}

MarkResult ExportMarking::recoverWritten(const std::vector<std::string>& inFile, const std::string& file,
                                         const std::string& source, const TakeOutFn& takeOut) {
    MarkResult result = mark(inFile, takeOut);
    if (!inFile.empty() && result.failure.empty()) {
        LogInfo(source, std::to_string(result.marked.size()) + " order(s) already in the export file '" +
                            file + "' from an interrupted run are marked exported");
    }
    return result;
}

}  // namespace qel
