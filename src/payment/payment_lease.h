// OrderPaymentLease: at most one payment run per order at a time, across processes and
// machines, without holding a database write lock while the gateway is asked.
//
// Rules:
// - PostgreSQL: a session advisory lock keyed by the order id, on a connection of the lease's
//   own, held until the lease is destroyed.
// - SQLite: an open-file-description lock on one byte (chosen by the order id) of the file
//   "<database>.payment-lock" beside the database; the kernel drops it when the process ends.
// - taken() is false when another run holds the order; nothing waits.
#pragma once

#include <memory>
#include <string>

#include "platform/connection.h"

namespace qel {

class OrderPaymentLease {
public:
    OrderPaymentLease(const std::string& connectionString, const std::string& orderId);
    ~OrderPaymentLease();
    OrderPaymentLease(const OrderPaymentLease&) = delete;
    OrderPaymentLease& operator=(const OrderPaymentLease&) = delete;

    bool taken() const { return taken_; }

private:
    std::string orderId_;
    bool taken_ = false;
    std::unique_ptr<Connection> pgConnection_;
    int fd_ = -1;
};

}  // namespace qel
