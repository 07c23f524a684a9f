// Ondrel.Order on the tables ORDERHEADER, ORDERLINE, ORDERADDRESS and BACKENDSOREQUEST.
//
// SubmitOrderForm stores what the form holds in the columns the tables have; fields without a
// column (card data among them) are not stored. The basket's names PRODUCTPRICE,
// PRODUCTUNITCODE, LINEAMOUNT and CUSTOMERPONUMBER also fill PRICE, UNITCODE, AMOUNT and
// CUSTOMERPONR when those are not given. A form without ORDERID gets a new one, written back
// to the form (header field when there is one, and values["ORDERID"]). The partner addresses the
// order names (billing, shipping, line addresses) are copied into ORDERADDRESS with it. The
// tables' columns, where a form's columns go in them and the insert texts are learnt once per
// object: a caller saving many forms keeps one object.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/host/order.h"

namespace qel {

class OndrelOrder : public IOrder {
public:
    void CreateSOatBackend(const Variant& bisid) override;
    std::shared_ptr<OrderForm> LoadOrderForm(const std::string& orderId) override;
    Recordset GetOrderAddress(const Variant& addressId, const std::string& orderId) override;
    void SubmitOrderForm(OrderForm& form) override;
    void SubmitOrderForm(OrderForm& form, Connection& connection) override;

    // A table as the forms fill it: its columns (upper case) in the database's order, where the
    // columns of the last form layout seen go in it, and an insert text per set of filled columns.
    struct TableShape {
        std::vector<std::string> columns;
        std::unordered_map<std::string, size_t> position;
        std::vector<std::string> formColumns;  // the last form layout seen ...
        std::vector<long> formPosition;        // ... and where each of its columns goes (-1: nowhere)
        std::map<std::vector<bool>, std::string> inserts;
    };

private:
    void writeForm(OrderForm& form, Connection& connection);
    void learnTables(Connection& connection);

    std::string shapesOf_;  // the connection string the shapes below were learnt on
    TableShape header_, line_;
};

}  // namespace qel
