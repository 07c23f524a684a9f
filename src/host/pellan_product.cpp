#include "host/pellan_product.h"

#include "host/shop_db.h"
#include "lib/guard.h"

namespace qel {

std::vector<Variant> PellanProduct::GetProduct(const Variant& productId) {
    std::vector<Variant> product;
    guardRaise(
        "Pellan.Product.GetProduct",
        [&] {
            const Recordset row = host::shopQuery(
                "SELECT PRODUCTID, PARTNUMBER, UNITCODE, PRICE, DESCRIPTION, CURRENCYCODE FROM PRODUCT WHERE "
                "PRODUCTID = ?",
                {host::idParameter(productId)});
            if (!row.isEmpty()) product = row.row();
        },
        [&]() -> Info { return "Product: " + textOrEmpty(productId); });
    return product;
}

int32_t PellanProduct::getProductIDFromPartNum(const std::string& partNumber) {
    int32_t id = -1;
    guardRaise(
        "Pellan.Product.getProductIDFromPartNum",
        [&] {
            const Variant found = host::firstField(
                host::shopQuery("SELECT PRODUCTID FROM PRODUCT WHERE PARTNUMBER = ? ORDER BY PRODUCTID",
                                {trim(partNumber)}),
                "PRODUCTID");
            if (!found.isNull()) id = found.toInt32();
        },
        [&]() -> Info { return "Part number: " + partNumber; });
    return id;
}

}  // namespace qel
