// ExportMarking: marks the orders whose messages an export wrote to its file as exported (status
// 1), for the EDI and the XML export alike.
//
// Rules:
// - Only orders still at status 0 change: an order that another run or a person moved since the
//   selection is left as it is, and its message is taken back out of the file, so that the file
//   holds exactly the orders this run marked (besides those of earlier runs).
// - The messages are on disk before mark() is called. mark() sets the statuses of all orders in
//   one transaction and commits only once the file agrees with it: takeOut(orders left
//   unmarked) runs before the commit. Nothing is committed before the file is right, so
//   whatever fails on the way, the fallback is the same: the transaction is rolled back and
//   takeOut(every order of the call) takes the whole batch out again (for the EDI export a
//   truncation, which needs no room on a full disk).
// - When the set statement fails (an order whose update the database refuses), each order is
//   marked by a statement of its own inside the same transaction (a savepoint each); refused
//   orders are logged under the per-order source and taken out. When every order is refused,
//   or the transaction itself breaks (a full disk, a lost connection), the batch as a whole has
//   failed: MarkResult::failure says why and no order is marked.
// - A commit that fails leaves it open what the database kept (a connection lost during the
//   commit): the statuses are read again and the orders still at 0 are taken out. The rule at
//   the end of every call: no order at status 0 keeps a message in the file, unless takeOut
//   itself failed (takenOut false, logged).
// - recoverWritten() is the start of a run after an interrupted one: the selected orders whose
//   messages the file already holds are marked instead of being written again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace qel {

class Connection;
class Transaction;

using OrderIdSet = std::unordered_set<std::string>;
// Takes the messages of the given orders out of the export file, or raises.
using TakeOutFn = std::function<void(const OrderIdSet& orderIds)>;

struct MarkResult {
    OrderIdSet marked;
    OrderIdSet failed;     // their update failed, or the batch as a whole did
    OrderIdSet moved;      // no longer at status 0 (logged as a warning)
    bool takenOut = true;  // false when takeOut failed; the file may then hold unmarked orders
    // Why the batch as a whole could not be marked (the database refused every order, the
    // transaction broke, the file could not be brought in line); empty when it was marked.
    std::string failure;
};

class ExportMarking {
public:
    // bisid: written together with the status (the EDI export), or not at all (the XML export).
    // orderSource: the log source of a failed per-order update.
    ExportMarking(std::string connectionString, std::optional<int32_t> bisid, std::string orderSource);

    MarkResult mark(const std::vector<std::string>& orderIds, const TakeOutFn& takeOut);

    // Marks the orders an interrupted run left in file (inFile, in file order) and logs how many
    // under source; returns the result of mark().
    MarkResult recoverWritten(const std::vector<std::string>& inFile, const std::string& file,
                              const std::string& source, const TakeOutFn& takeOut);

private:
    // The set statement over every order; the orders it changed go to changed.
    void markSet(Connection& connection, const std::vector<std::string>& orderIds, OrderIdSet& changed);
    // Each order by a statement of its own behind a savepoint; refused orders go to refused with
    // their failure. Raises when the transaction itself breaks.
    void markEach(Connection& connection, const std::vector<std::string>& orderIds, OrderIdSet& changed,
                  std::vector<std::pair<std::string, ErrorState>>& refused);
    // The orders of orderIds still at status 0; raises when they cannot be read.
    OrderIdSet stillNew(const std::vector<std::string>& orderIds);
    // Opens the connection and its transaction and marks the orders, the set statement first and
    // each order on its own when that fails; false with the cause when neither way could run.
    bool update(Connection& connection, std::optional<Transaction>& transaction,
                const std::vector<std::string>& orderIds, OrderIdSet& changed,
                std::vector<std::pair<std::string, ErrorState>>& refused, ErrorState& cause);
    // After a commit that failed (perhaps after the database had it): the orders still new leave
    // the file, the others count as marked.
    // `result` comes with the orders refused and moved before the commit.
    MarkResult settleFailedCommit(MarkResult result, const std::vector<std::string>& orderIds,
                                  const OrderIdSet& unmarked, const ErrorState& cause, const TakeOutFn& takeOut);
    void noteMoved(const std::string& orderId, MarkResult& result);

    std::string connectionString_;
    std::optional<int32_t> bisid_;
    std::string orderSource_;
};

}  // namespace qel
