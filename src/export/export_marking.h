// ExportMarking: marks the orders whose messages an export wrote to its file as exported (status
// 1), for the EDI and the XML export alike.
//
// Rules:
// - Only orders still at status 0 change: an order that another run or a person moved since the
//   selection is left as it is, and its message is taken back out of the file, so that the file
//   holds exactly the orders this run marked (besides those of earlier runs).
// - The messages are on disk before mark() is called. mark() sets the statuses of all orders in
//   one transaction; when some order changed no row, takeOut(those orders) runs before the commit
//   and must leave the file whole either way (a failing takeOut rolls the statuses back: the
//   orders stay at 0 with their messages in the file, which the next run's recovery finds).
// - When the set statement fails (an order whose update the database refuses), each order is
//   marked by a statement of its own, the failures are logged under the per-order source, and
//   takeOut gets the orders left unmarked.
// - recoverWritten() is the start of a run after an interrupted one: the selected orders whose
//   messages the file already holds are marked instead of being written again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qel {

using OrderIdSet = std::unordered_set<std::string>;
// Takes the messages of the given orders out of the export file, or raises.
using TakeOutFn = std::function<void(const OrderIdSet& orderIds)>;

struct MarkResult {
    OrderIdSet marked;
    OrderIdSet failed;     // their update failed (logged as an error)
    OrderIdSet moved;      // no longer at status 0 (logged as a warning)
    bool takenOut = true;  // false when takeOut failed; the file may then hold unmarked orders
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
    bool markSet(const std::vector<std::string>& orderIds, const TakeOutFn& takeOut, MarkResult& result);
    // true when the order changed from status 0 to 1.
    bool markOne(const std::string& orderId, MarkResult& result);
    void noteMoved(const std::string& orderId, MarkResult& result);

    std::string connectionString_;
    std::optional<int32_t> bisid_;
    std::string orderSource_;
};

}  // namespace qel
