// Applying the pairs of a confirmation file to the order headers: each pair's sales order number
// recorded on its order, and an order waiting for its confirmation (status 1) moved on —
// credit-card orders to 4, orders with an acknowledgement address to 2, all others to 6.
//
// Rules:
// - The pairs are applied one after the other on one connection, in batches of one transaction
//   each (a second of work or 100,000 pairs).
// - A pair that cannot be applied is skipped and returned with its cause: an empty sales order
//   number, a NUL byte or bytes that are not UTF-8, an order number over 32 or a sales order
//   number over 9 characters, an order the shop does not have (logged), an order not waiting for
//   its confirmation (unless it already carries this sales order number: a file read again after
//   a crash), values the database refuses. Every other pair is applied.
// - Any other failure stops the work: the updates made before it stay, and it is logged and
//   raised again ("WebOrderConfirmation.UpdateDatabase").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "confirmation/confirmation_map.h"

namespace qel {

// `connectionString` is asked when the work starts; `confirmed` grows by the orders moved and
// committed (also when a failure stops the work).
std::vector<RejectedConfirmation> applyConfirmations(const ConfirmationMap& confirmations,
                                                     const std::function<std::string()>& connectionString,
                                                     int64_t& confirmed);

}  // namespace qel
