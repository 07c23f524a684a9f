// Ondrel.Basket: new order forms with the columns of ORDERHEADER and ORDERLINE, and lines of
// catalogue products (table PRODUCT). The basket writes its own field names PRODUCTPRICE,
// PRODUCTUNITCODE and LINEAMOUNT; Ondrel.Order stores them as PRICE, UNITCODE and AMOUNT too.
#pragma once

#include "lib/host/basket.h"

namespace qel {

class OndrelBasket : public IBasket {
public:
    std::shared_ptr<OrderForm> CreateOrderForm(const std::string& userId, int32_t businessPartnerId) override;
    int32_t AddOrderFormItem(OrderForm& form, int32_t productId, double quantity,
                             const DateTime& requiredDate, int32_t configuration,
                             const std::string& lineText) override;
};

}  // namespace qel
