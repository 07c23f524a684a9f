// What a run of order-moving work did, counted from the shop database: how many orders and
// lines stand past each step before and after the run.
//
// Each count grows only through its own step, and neither new orders (they arrive at status 0,
// lines at 0) nor the shop's own payment runs (lines 1 -> 2 or 4, orders 4 -> 8) change it. So
// the difference across a run is what the run's steps moved, even while the shop keeps taking
// orders and payments; the steps themselves need no counters for it.
//
//   exported      orders that left status 0 (the export; order status 0 -> 1)
//   confirmed     orders that left status 1 (the confirmation import; 1 -> 2, 4 or 6)
//   acknowledged  orders that reached status 3 (the acknowledgements; 2 -> 3)
//   allocated     lines that left line status 0 (the allocation check; 0 -> 1)
//   billed        lines that reached line status 3 (the backend status update; 2 -> 3)
//   fulfilled     orders that reached status 5 (billing fulfilment; 4 -> 5)
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace qel::cli {

struct ShopCounts {
    int64_t exported = 0;
    int64_t confirmed = 0;
    int64_t acknowledged = 0;
    int64_t allocated = 0;
    int64_t billed = 0;
    int64_t fulfilled = 0;

    ShopCounts operator-(const ShopCounts& before) const;
};

// The standing counts now (two queries).
ShopCounts countShop();

// "10 exported, 8 confirmed, 0 acknowledged, 11 lines allocated, 0 lines billed, 0 fulfilled"
std::string countsText(const ShopCounts& counts);
// {"exported": 10, "confirmed": 8, ...}
nlohmann::ordered_json countsJson(const ShopCounts& counts);

}  // namespace qel::cli
