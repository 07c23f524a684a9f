// Pellan.Product: the shop's products.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dictionary.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kProductProgId = "Pellan.Product";

class IProduct : public Component {
public:
    // Product data in this order: PRODUCTID, PARTNUMBER, UNITCODE, PRICE, DESCRIPTION,
    // CURRENCYCODE (so the fifth item is the description). Empty when unknown.
    virtual std::vector<Variant> GetProduct(const Variant& productId) = 0;
    // The product's columns by name, for order requests: "PRODUCTID", "PARTNUMBER", "UNITCODE",
    // "PRICE", "PRODUCTDESCRIPTION", "CURRENCYCODE", "COMMODITYCODE", and "CONTRACTCODE" with
    // "NUMBER" (the contract line) only when the product is sold under a contract. Empty when
    // unknown.
    virtual Dictionary GetProductItems(const Variant& productId) = 0;
    // -1 when the part number has no product.
    virtual int32_t getProductIDFromPartNum(const std::string& partNumber) = 0;
};

}  // namespace qel
