// Claims: how the passes that move orders one by one (payment run, allocation, status pass,
// acknowledgements) share the work between several workers — threads of one process, qelorder
// processes on one machine, or hosts on one PostgreSQL shop — without the shop-wide run lease.
//
// Rules:
// - A worker claims an order for one step before it works on it; a claim taken is the worker's
//   alone until it gives it back. A claim of one step does not hold the order for another step.
// - A claim is a named lock (platform/lock_session.h) "<step prefix><order id>": the payment run
//   claims under the name of the order's payment lock, so that `pay ORDERID` and
//   `payments reconcile` never charge an order a worker holds.
// - After claiming, the worker reads the order's state afresh and works only on what still
//   waits for the step: another worker may have moved the order between the first selection and
//   the claim. A claim is given back only after the order's moves are committed.
// - A killed worker's claims end with it (the server or the kernel drops them); its orders are
//   taken by the next worker that asks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orders/order_selections.h"
#include "platform/db/lock_session.h"

namespace qel {

// The claim prefixes of the steps (the payment run uses the payment lock's "payment:").
inline constexpr const char* kAllocationClaim = "allocate:";
inline constexpr const char* kStatusPassClaim = "status-pass:";
inline constexpr const char* kAcknowledgementClaim = "acknowledge:";

// The selection narrowed to the given orders (those a worker claimed), to read them afresh.
OrderSelection ofOrders(OrderSelection selection, const std::vector<std::string>& orderIds);
// The distinct ORDERIDs of a selection, in order.
std::vector<std::string> orderIdsOf(Connection& connection, const OrderSelection& selection);

class OrderClaims {
public:
    OrderClaims(const std::string& connectionString, std::string prefix)
        : locks_(connectionString), prefix_(std::move(prefix)) {}

    // True when this worker now holds the order for the step.
    bool tryClaim(const std::string& orderId) { return locks_.tryLock(prefix_ + orderId); }
    // The orders of `orderIds` this worker now holds, in their order.
    std::vector<std::string> claimEach(const std::vector<std::string>& orderIds);
    void release(const std::string& orderId) { locks_.unlock(prefix_ + orderId); }
    void releaseEach(const std::vector<std::string>& orderIds);

private:
    LockSession locks_;
    std::string prefix_;
};

// The orders a worker claimed in one round.
using ClaimedOrders = std::vector<std::string>;

// One claimed round: claims `orderIds`, hands the orders it got (when any) to `work`, and on
// every way out (also when `work` raises) first calls `settle`, where the caller commits the
// round's moves, and then gives the claims back: a claim is never given back before its order's
// moves are committed. A failure of `settle` or of the release is swallowed (the orders are asked
// for again by the next pass); a failure of `work` goes on to the caller.
void workClaimed(OrderClaims& claims, const std::vector<std::string>& orderIds,
                 const std::function<void(const ClaimedOrders&)>& work,
                 const std::function<void()>& settle = {});

// How many orders a round claims. Rounds are as large as `most` while much of the list is left,
// and shrink to an eighth of what is left (never below `fewest`) towards its end: several
// workers walking the same list then run out of work at nearly the same time, instead of one
// worker's last large round running alone while the others have ended.
struct RoundSize {
    size_t most = 1;
    size_t fewest = 1;
    // The size of the next round when `left` orders of the list are not yet walked.
    size_t next(size_t left) const;
};

// The rounds of a pass that calls a backend `jobs` at a time: up to 64 orders per job, so that a
// round's commit and the wait for its slowest call are a small part of it (a round commits about
// as often as the pass's batches do), and at the end not smaller than four orders per job.
RoundSize roundSizeForJobs(int jobs);

// The claimed-round loop of the passes: `orderIds` in rounds sized by `size`, each round worked
// as workClaimed does. `work` returns false to end the loop after its round is settled; the loop
// then returns false. Shows progress (`step`, in orders) per round.
bool forEachClaimedRound(OrderClaims& claims, const std::vector<std::string>& orderIds, RoundSize size,
                         std::string_view step, const std::function<bool(const ClaimedOrders&)>& work,
                         const std::function<void()>& settle);

}  // namespace qel
