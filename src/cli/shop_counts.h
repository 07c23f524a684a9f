// What a run of order-moving work did, counted from the shop database: how many orders and
// lines stand past each step before and after the run.
//
// Each count grows only through its own step, and neither new orders (they arrive at status 0,
// lines at 0) nor the shop's own payment runs (lines 1 -> 2 or 4, orders 4 -> 8) change it. So
// the difference across a run is what the run's steps moved, even while the shop keeps taking
// orders and payments. Only the commands whose steps do not report yet still use it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "orders/order_counts.h"

namespace qel::cli {

// The counts and their meaning are the order-state module's (orders/order_counts.h).
using ShopCounts = PastStepCounts;

// The standing counts now (two queries).
ShopCounts countShop();

// "10 exported, 8 confirmed, 0 acknowledged, 11 lines allocated, 0 lines billed, 0 fulfilled"
std::string countsText(const ShopCounts& counts);
// {"exported": 10, "confirmed": 8, ...}
nlohmann::ordered_json countsJson(const ShopCounts& counts);

}  // namespace qel::cli
