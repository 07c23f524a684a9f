// OrderBatch: the order forms of a batch of orders (headers, lines and the addresses recorded
// with each order), read with three set-based statements instead of several per order, so that
// an export costs few round trips on PostgreSQL.
//
// Rules:
// - form() gives what Ondrel.Order's LoadOrderForm gives for the order (the ORDERHEADER row
//   and the ORDERLINE rows by LINENR); an order the batch did not find has an empty header.
// - address() gives the ORDERADDRESS row of an address id within the order, as Ondrel.Order's
//   GetOrderAddress does, or an empty recordset.
// - When the set-based reading fails, load() raises; callers then load order by order.
//
// selectSubmittedOrders gives the ids of the orders waiting for the export of a BIS instance
// (status new, the instance's or none), by business partner (none first) and within one by order
// id. It reads them a page at a time along the primary key, so that the run holds the ids and
// nothing else of its selection: a run over a million orders stays small.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/host/order.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

class Connection;

std::vector<std::string> selectSubmittedOrders(Connection& connection, int32_t bisid, int pageSize = 5000);

class OrderBatch;

// Walks orderIds `sliceSize` at a time, reading each slice's forms in a few statements on a
// connection of its own, and calls work(slice, batch): batch is null when the slice could not be
// read that way (each order is then loaded on its own and fails on its own). work returns false
// to stop the walk.
void forEachLoadedSlice(const std::string& connectionString, const std::vector<std::string>& orderIds,
                        size_t sliceSize, bool withAddresses,
                        const std::function<bool(const std::vector<std::string>& slice, const OrderBatch* batch)>& work);

class OrderBatch {
public:
    // Reads the forms of orderIds (any number; they are read in slices).
    void load(Connection& connection, const std::vector<std::string>& orderIds, bool withAddresses);
    // The same on a connection of its own; false, nothing raised, when the set-based reading
    // failed (the caller then loads order by order).
    bool tryLoad(const std::string& connectionString, const std::vector<std::string>& orderIds, bool withAddresses);

    bool has(const std::string& orderId) const { return orders_.count(orderId) != 0; }
    std::shared_ptr<OrderForm> form(const std::string& orderId) const;
    Recordset address(const std::string& orderId, const Variant& addressId) const;

private:
    struct Order {
        std::shared_ptr<OrderForm> form;
        std::vector<Recordset> addresses;  // one row each
    };
    std::unordered_map<std::string, Order> orders_;
    std::vector<std::string> headerColumns_, lineColumns_, addressColumns_;
};

// Makes a batch the current one for a scope and forgets it when the scope ends, however it ends.
class CurrentBatch {
public:
    CurrentBatch(const OrderBatch*& slot, const OrderBatch* batch) : slot_(slot) { slot_ = batch; }
    ~CurrentBatch() { slot_ = nullptr; }
    CurrentBatch(const CurrentBatch&) = delete;
    CurrentBatch& operator=(const CurrentBatch&) = delete;

private:
    const OrderBatch*& slot_;
};

}  // namespace qel
