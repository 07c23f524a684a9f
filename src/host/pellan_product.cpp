/*
 * Reads single products from the PRODUCT table by id or by part number. GetProduct answers the raw
 * row, and GetProductItems answers named dictionary entries that callers pick by key. Every lookup
 * runs inside guardRaise, so a database failure is raised with the product id or part number as
 * context. An unknown product gives an empty result, or -1 for a part number, rather than a
 * failure.
 */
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
            // The values come in SELECT order (PRODUCTID first, CURRENCYCODE last); an unknown id
            // leaves the vector empty.
            if (!row.isEmpty()) product = row.row();
        },
        [&]() -> Info { return "Product: " + textOrEmpty(productId); });
    return product;
}

Dictionary PellanProduct::GetProductItems(const Variant& productId) {
    Dictionary items;
    guardRaise(
        "Pellan.Product.GetProduct",
        [&] {
            const Recordset row = host::shopQuery(
                "SELECT PRODUCTID, PARTNUMBER, UNITCODE, PRICE, DESCRIPTION, CURRENCYCODE, COMMODITYCODE, "
                "CONTRACTCODE, CONTRACTLINE FROM PRODUCT WHERE PRODUCTID = ?",
                {host::idParameter(productId)});
            if (row.isEmpty()) return;
            for (const char* column : {"PRODUCTID", "PARTNUMBER", "UNITCODE", "PRICE"})
                items.add(column, host::firstField(row, column));
            // The DESCRIPTION column is published under the key PRODUCTDESCRIPTION; the other keys
            // keep their column names.
            items.add("PRODUCTDESCRIPTION", host::firstField(row, "DESCRIPTION"));
            items.add("CURRENCYCODE", host::firstField(row, "CURRENCYCODE"));
            items.add("COMMODITYCODE", host::firstField(row, "COMMODITYCODE"));
            const Variant contract = host::firstField(row, "CONTRACTCODE");
            // The contract keys appear only when CONTRACTCODE has text, so callers test for
            // CONTRACTCODE with exists; NUMBER carries CONTRACTLINE, for example "3" for product 2
            // in the sample shop.
            if (!textOrEmpty(contract).empty()) {
                items.add("CONTRACTCODE", contract);
                items.add("NUMBER", host::firstField(row, "CONTRACTLINE"));
            }
        },
        [&]() -> Info { return "Product: " + textOrEmpty(productId); });
    return items;
}

int32_t PellanProduct::getProductIDFromPartNum(const std::string& partNumber) {
    // -1 is the answer for a part number that no product has.
    int32_t id = -1;
    guardRaise(
        "Pellan.Product.getProductIDFromPartNum",
        [&] {
            // The part number is trimmed before matching; if several products share it, ORDER BY
            // makes the lowest PRODUCTID win.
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
