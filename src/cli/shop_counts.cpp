/*
 * Reads the past-step counts from the shop database. It renders them either as one line of text or
 * as an ordered JSON object with the same six keys.
 */
#include "cli/shop_counts.h"

#include "lib/sales.h"

namespace qel::cli {

ShopCounts countShop() {
    return countPastSteps(Sls_ConnectionString());
}

std::string countsText(const ShopCounts& counts) {
    // Only the two line counts take a singular: allocated 1 gives "1 line allocated", and 11 gives
    // "11 lines allocated".
    return std::to_string(counts.exported) + " exported, " + std::to_string(counts.confirmed) +
           " confirmed, " + std::to_string(counts.acknowledged) + " acknowledged, " +
           std::to_string(counts.allocated) + (counts.allocated == 1 ? " line" : " lines") + " allocated, " +
           std::to_string(counts.billed) + (counts.billed == 1 ? " line" : " lines") + " billed, " +
           std::to_string(counts.fulfilled) + " fulfilled";
}

nlohmann::ordered_json countsJson(const ShopCounts& counts) {
    return {{"exported", counts.exported},
            {"confirmed", counts.confirmed},
            {"acknowledged", counts.acknowledged},
            {"allocated", counts.allocated},
            {"billed", counts.billed},
            {"fulfilled", counts.fulfilled}};
}

}  // namespace qel::cli
