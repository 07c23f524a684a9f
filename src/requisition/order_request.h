// Order requests: a basket of a buying organisation's user, posted to that organisation's order
// request address so that it enters its own purchasing process.
#pragma once

#include <cstdint>
#include <string>

#include "lib/host/order.h"
#include "requisition/form_post.h"
#include "requisition/requisition_shop.h"

namespace qel {

// The shop user an order request is sent for.
struct OrderRequestUser {
    std::string FirstName;
    std::string LastName;
    std::string CN;
};

class OrderRequest {
public:
    // Posts the order form as an order request to its business partner's order request URL.
    void SendOrderRequest(const OrderForm& basket, const OrderRequestUser& user, int32_t& timeoutSeconds);

private:
    FormPoster poster_;
};

}  // namespace qel
