#include "export/export_marking.h"

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "platform/connection.h"

namespace qel {

namespace {

// Orders marked by one statement. A short last slice repeats its last id, so that every slice
// runs the same statement text (prepared once per session).
constexpr size_t kMarkSlice = 200;

void ignoreFailure(const ErrorState&) {}

}  // namespace

ExportMarking::ExportMarking(std::string connectionString, std::optional<int32_t> bisid,
                             std::string orderSource)
    : connectionString_(std::move(connectionString)), bisid_(bisid), orderSource_(std::move(orderSource)) {}

MarkResult ExportMarking::mark(const std::vector<std::string>& orderIds, const TakeOutFn& takeOut) {
    MarkResult result;
    if (orderIds.empty() || markSet(orderIds, takeOut, result)) return result;

    // The set statement failed: each order on its own, so that only an order the database
    // refuses stays unmarked.
    result = MarkResult();
    for (const std::string& orderId : orderIds) markOne(orderId, result);
    if (result.failed.empty() && result.moved.empty()) return result;
    OrderIdSet unmarked = result.failed;
    unmarked.insert(result.moved.begin(), result.moved.end());
    result.takenOut = guardLog(orderSource_, [&] { takeOut(unmarked); });
    return result;
}

bool ExportMarking::markSet(const std::vector<std::string>& orderIds, const TakeOutFn& takeOut,
                            MarkResult& result) {
    std::string marks;
    for (size_t i = 0; i < kMarkSlice; ++i) marks += i == 0 ? "?" : ", ?";
    const std::string sql = std::string("UPDATE ORDERHEADER SET ORDERSTATUS = ?") +
                            (bisid_ ? ", BISID = ?" : "") + " WHERE ORDERID IN (" + marks +
                            ") AND ORDERSTATUS = ? RETURNING ORDERID";
    Connection connection;
    std::optional<Transaction> transaction;
    OrderIdSet changed;
    const bool updated = runGuarded(
        [&] {
            connection.open(connectionString_);
            transaction.emplace(connection);
            for (size_t from = 0; from < orderIds.size(); from += kMarkSlice) {
                std::vector<Variant> params{Variant(toNumber(OrderStatus::Exported))};
                if (bisid_) params.emplace_back(*bisid_);
                for (size_t i = from; i < from + kMarkSlice; ++i)
                    params.emplace_back(orderIds[std::min(i, orderIds.size() - 1)]);
                params.emplace_back(toNumber(OrderStatus::New));
                Recordset rows = connection.query(sql, params);
                for (; !rows.eof(); rows.moveNext()) changed.insert(rows.field("ORDERID").toText());
            }
        },
        ignoreFailure);
    if (!updated) return false;

    OrderIdSet moved;
    for (const std::string& orderId : orderIds) {
        if (changed.count(orderId) == 0) moved.insert(orderId);
    }
    if (!moved.empty()) {
        // The file must not keep them; until it is brought in line nothing is committed.
        for (const std::string& orderId : moved) noteMoved(orderId, result);
        if (!guardLog(orderSource_, [&] { takeOut(moved); })) {
            result.takenOut = false;
            return true;  // rolled back: the orders stay at 0, the next run finds their messages
        }
    }
    if (!runGuarded([&] { transaction->commit(); }, ignoreFailure)) return false;
    transaction.reset();
    connection.close();
    result.marked = std::move(changed);
    return true;
}

bool ExportMarking::markOne(const std::string& orderId, MarkResult& result) {
    const std::string sql = std::string("UPDATE ORDERHEADER SET ORDERSTATUS = ?") +
                            (bisid_ ? ", BISID = ?" : "") + " WHERE ORDERID = ? AND ORDERSTATUS = ?";
    int64_t changed = 0;
    const bool ran = guardLog(orderSource_, [&] {
        std::vector<Variant> params{Variant(toNumber(OrderStatus::Exported))};
        if (bisid_) params.emplace_back(*bisid_);
        params.emplace_back(orderId);
        params.emplace_back(toNumber(OrderStatus::New));
        Connection connection;
        connection.open(connectionString_);
        changed = connection.execute(sql, params);
        connection.close();
    });
    if (!ran) {
        result.failed.insert(orderId);
        return false;
    }
    if (changed == 0) {
        noteMoved(orderId, result);
        return false;
    }
    result.marked.insert(orderId);
    return true;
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
    if (!inFile.empty()) {
        LogInfo(source, std::to_string(result.marked.size()) + " order(s) already in the export file '" +
                            file + "' from an interrupted run are marked exported");
    }
    return result;
}

}  // namespace qel
