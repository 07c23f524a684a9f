// Ondrel.Order: the shop's orders.
#pragma once

#include <memory>
#include <string>

#include "platform/dictionary.h"
#include "platform/db/recordset.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

class Connection;

inline constexpr const char* kOrderProgId = "Ondrel.Order";

// The order form: "header" (one ORDERHEADER row) and "lines" (the ORDERLINE rows ordered by
// LINENR), plus named values the export adds ("footer_text", "creditcard_ordertype").
struct OrderForm {
    Recordset header;
    Recordset lines;
    Dictionary values;
};

class IOrder : public Component {
public:
    // The backend creates the sales orders of that BIS instance itself.
    virtual void CreateSOatBackend(const Variant& bisid) = 0;
    // The order form of an order id; an unknown id gives a form whose header is empty (EOF).
    virtual std::shared_ptr<OrderForm> LoadOrderForm(const std::string& orderId) = 0;
    // The address row (ORDERADDRESS columns NAME1 ... FAX, SHORTDESCRIPTION) of an address id
    // within an order; an empty recordset when there is none.
    virtual Recordset GetOrderAddress(const Variant& addressId, const std::string& orderId) = 0;
    // Saves the order form as a new web order (header, lines and values as columns).
    virtual void SubmitOrderForm(OrderForm& form) = 0;
    // The same, written on the caller's connection inside the transaction the caller holds open
    // (nothing is committed here), so that a caller saving many forms commits them together.
    virtual void SubmitOrderForm(OrderForm& form, Connection& connection) = 0;
};

}  // namespace qel
