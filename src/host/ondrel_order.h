// Ondrel.Order on the tables ORDERHEADER, ORDERLINE, ORDERADDRESS and BACKENDSOREQUEST.
//
// SubmitOrderForm stores what the form holds in the columns the tables have; fields without a
// column (card data among them) are not stored. The basket's names PRODUCTPRICE,
// PRODUCTUNITCODE, LINEAMOUNT and CUSTOMERPONUMBER also fill PRICE, UNITCODE, AMOUNT and
// CUSTOMERPONR when those are not given. A form without ORDERID gets a new one, written back
// to the form (header field when there is one, and values["ORDERID"]). The partner addresses the
// order names (billing, shipping, line addresses) are copied into ORDERADDRESS with it. The
// tables' columns are learnt once per object: a caller saving many forms keeps one object.
#pragma once

#include <set>
#include <string>

#include "lib/host/order.h"

namespace qel {

class OndrelOrder : public IOrder {
public:
    void CreateSOatBackend(const Variant& bisid) override;
    std::shared_ptr<OrderForm> LoadOrderForm(const std::string& orderId) override;
    Recordset GetOrderAddress(const Variant& addressId, const std::string& orderId) override;
    void SubmitOrderForm(OrderForm& form) override;
    void SubmitOrderForm(OrderForm& form, Connection& connection) override;

private:
    void writeForm(OrderForm& form, Connection& connection);
    const std::set<std::string>& columns(Connection& connection, const std::string& table);

    std::string columnsOf_;  // the connection string the columns below were learnt on
    std::set<std::string> headerColumns_, lineColumns_;
};

}  // namespace qel
