#include "orders/order_claims.h"

namespace qel {

std::vector<std::string> OrderClaims::claimEach(const std::vector<std::string>& orderIds) {
    std::vector<std::string> claimed;
    for (const std::string& orderId : orderIds)
        if (tryClaim(orderId)) claimed.push_back(orderId);
    return claimed;
}

void OrderClaims::releaseEach(const std::vector<std::string>& orderIds) {
    for (const std::string& orderId : orderIds) release(orderId);
}

}  // namespace qel
