/*
 * Narrows selections to claimed orders and runs the claimed-round loop. forEachClaimedRound cuts
 * the id list into rounds sized by RoundSize::next, and workClaimed claims each round, hands what
 * it got to the work and, on the way out, settles and then releases the claims.
 */
#include "orders/order_claims.h"

#include <algorithm>

#include "platform/db/sql_marks.h"
#include "platform/failure.h"
#include "platform/process/progress.h"

namespace qel {

OrderSelection ofOrders(OrderSelection selection, const std::vector<std::string>& orderIds) {
    // The clause is appended with AND, so selection.from must already end in a condition; one
    // marker is added per id and the ids follow as parameters in the same order.
    selection.from += " AND ORDERHEADER.ORDERID IN (" + parameterMarks(orderIds.size()) + ")";
    for (const std::string& id : orderIds) selection.params.emplace_back(id);
    return selection;
}

std::vector<std::string> orderIdsOf(Connection& connection, const OrderSelection& selection) {
    std::vector<std::string> ids;
    // DISTINCT with the ORDER BY yields each order id once, sorted.
    for (Recordset rows = select(connection, selection, "DISTINCT ORDERHEADER.ORDERID", "ORDERHEADER.ORDERID");
         !rows.eof(); rows.moveNext())
        ids.push_back(textOrEmpty(rows.field("ORDERID")));
    return ids;
}

std::vector<std::string> OrderClaims::claimEach(const std::vector<std::string>& orderIds) {
    std::vector<std::string> claimed;
    for (const std::string& orderId : orderIds)
        if (tryClaim(orderId)) claimed.push_back(orderId);
    return claimed;
}

void OrderClaims::releaseEach(const std::vector<std::string>& orderIds) {
    for (const std::string& orderId : orderIds) release(orderId);
}

void workClaimed(OrderClaims& claims, const std::vector<std::string>& orderIds,
                 const std::function<void(const ClaimedOrders&)>& work, const std::function<void()>& settle) {
    const ClaimedOrders claimed = claims.claimEach(orderIds);
    // Settled and given back on every way out, in that order.
    struct Release {
        OrderClaims& claims;
        const ClaimedOrders& ids;
        const std::function<void()>& settle;
        ~Release() {
            if (settle) runGuarded(settle, [](const ErrorState&) {});
            runGuarded([&] { claims.releaseEach(ids); }, [](const ErrorState&) {});
        }
    } release{claims, claimed, settle};
    // With nothing claimed work is skipped, but the destructor still calls settle.
    if (!claimed.empty()) work(claimed);
}

size_t RoundSize::next(size_t left) const {
    const size_t fewestOrders = std::max<size_t>(fewest, 1);
    const size_t mostOrders = std::max(most, fewestOrders);
    // (left + 7) / 8 is an eighth of what is left, rounded up; e.g. with most 256 and fewest 16,
    // left 1000 gives 125, left 100 gives 13 raised to 16, and left 100000 gives 12500 cut to 256.
    // A fewest of 0 counts as 1 and a most below fewest is raised to it.
    return std::clamp((left + 7) / 8, fewestOrders, mostOrders);
}

RoundSize roundSizeForJobs(int jobs) {
    // Jobs below 2 count as 2, e.g. jobs 0 gives {128, 8}; the pair fills most, then fewest.
    const size_t calls = static_cast<size_t>(std::max(jobs, 2));
    return {calls * 64, calls * 4};
}

bool forEachClaimedRound(OrderClaims& claims, const std::vector<std::string>& orderIds, RoundSize size,
                         std::string_view step, const std::function<bool(const ClaimedOrders&)>& work,
                         const std::function<void()>& settle) {
    Progress progress(step, orderIds.size(), "orders");
    // perRound is set at the top of each pass before first advances by it; the slice is capped at
    // the list's end, since the last round may ask for more than is left.
    for (size_t first = 0, perRound = 0; first < orderIds.size(); first += perRound) {
        perRound = size.next(orderIds.size() - first);
        const std::vector<std::string> round(
            orderIds.begin() + static_cast<std::ptrdiff_t>(first),
            orderIds.begin() + static_cast<std::ptrdiff_t>(std::min(orderIds.size(), first + perRound)));
        // Stays true when nothing was claimed and work never ran, so the loop goes on.
        bool goOn = true;
        workClaimed(
            claims, round, [&](const ClaimedOrders& claimed) { goOn = work(claimed); }, settle);
        // By now workClaimed has returned, so the round that ended the loop is already settled and
        // released.
        if (!goOn) return false;
        progress.advance(round.size());
    }
    return true;
}

}  // namespace qel
