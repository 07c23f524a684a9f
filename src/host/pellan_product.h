// Pellan.Product on the table PRODUCT(PRODUCTID, PARTNUMBER, UNITCODE, PRICE, DESCRIPTION,
// CURRENCYCODE, COMMODITYCODE, CONTRACTCODE, CONTRACTLINE).
#pragma once

#include "lib/host/product.h"

namespace qel {

class PellanProduct : public IProduct {
public:
    std::vector<Variant> GetProduct(const Variant& productId) override;
    Dictionary GetProductItems(const Variant& productId) override;
    int32_t getProductIDFromPartNum(const std::string& partNumber) override;
};

}  // namespace qel
