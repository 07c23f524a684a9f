// Ondrel.Basket: the shop's basket, which fills new order forms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/host/order.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kBasketProgId = "Ondrel.Basket";

class IBasket : public Component {
public:
    // A new order form of a shop user and business partner: "header" holds one row with the
    // order header's columns (BUSINESSPARTNERID and USERID filled), "lines" no row yet. Partner
    // ids are 32-bit: ids above 32,767 are ordinary ids.
    virtual std::shared_ptr<OrderForm> CreateOrderForm(const std::string& userId,
                                                       int32_t businessPartnerId) = 0;
    // Adds one line of a product to the form's "lines" and leaves the lines on it: product id,
    // part number, unit, catalogue price, quantity and required date, and the text when given.
    // Returns the new line's number. An unknown product fails.
    virtual int32_t AddOrderFormItem(OrderForm& form, int32_t productId, double quantity,
                                     const DateTime& requiredDate, int32_t configuration,
                                     const std::string& lineText) = 0;
};

}  // namespace qel
