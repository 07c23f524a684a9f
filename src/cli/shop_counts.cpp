#include "cli/shop_counts.h"

#include "lib/sales.h"

namespace qel::cli {

ShopCounts ShopCounts::operator-(const ShopCounts& before) const {
    return {exported - before.exported,   confirmed - before.confirmed, acknowledged - before.acknowledged,
            allocated - before.allocated, billed - before.billed,       fulfilled - before.fulfilled};
}

ShopCounts countShop() {
    const std::string connectionString = Sls_ConnectionString();
    const auto number = [](const Recordset& rows, const char* name) -> int64_t {
        const Variant& value = rows.field(name);
        return value.isNull() ? 0 : static_cast<int64_t>(value.toDouble());
    };
    ShopCounts counts;
    Recordset orders = Sls_GetDisconnectedRecordset(
        "SELECT COUNT(CASE WHEN ORDERSTATUS <> 0 THEN 1 END) AS EXPORTED, "
        "COUNT(CASE WHEN ORDERSTATUS NOT IN (0, 1) THEN 1 END) AS CONFIRMED, "
        "COUNT(CASE WHEN ORDERSTATUS = 3 THEN 1 END) AS ACKNOWLEDGED, "
        "COUNT(CASE WHEN ORDERSTATUS = 5 THEN 1 END) AS FULFILLED FROM ORDERHEADER",
        connectionString);
    counts.exported = number(orders, "EXPORTED");
    counts.confirmed = number(orders, "CONFIRMED");
    counts.acknowledged = number(orders, "ACKNOWLEDGED");
    counts.fulfilled = number(orders, "FULFILLED");
    Recordset lines = Sls_GetDisconnectedRecordset(
        "SELECT COUNT(CASE WHEN LINESTATUS <> 0 THEN 1 END) AS ALLOCATED, "
        "COUNT(CASE WHEN LINESTATUS = 3 THEN 1 END) AS BILLED FROM ORDERLINE",
        connectionString);
    counts.allocated = number(lines, "ALLOCATED");
    counts.billed = number(lines, "BILLED");
    return counts;
}

std::string countsText(const ShopCounts& counts) {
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
