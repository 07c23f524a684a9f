// The requisition orders' move to their buying organisations: confirmed orders that carry an
// acknowledgement URL wait to be listed to it (AwaitingAcknowledgement) and move to Acknowledged
// once their list was posted.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/db/connection.h"

namespace qel {

// The waiting orders grouped by acknowledgement URL (URLs in order, each group's orders in order).
std::vector<std::pair<std::string, std::vector<std::string>>> ordersAwaitingAcknowledgement(Connection& connection);
// Those of `orderIds` that still wait (another worker may have acknowledged some).
std::vector<std::string> stillAwaitingAcknowledgement(Connection& connection,
                                                      const std::vector<std::string>& orderIds);
// Moves the order to Acknowledged while it still waits; false when it did not wait any more.
bool markAcknowledged(Connection& connection, const std::string& orderId);

}  // namespace qel
