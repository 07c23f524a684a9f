// The simulated backend ERP's memory: the sales orders it created from the shop's export files,
// their lines with their allocation and billing step, and the behaviour an operator or a test
// asked of it. It lives in an SQLite database of its own (by default
// <home>/backend-sim/erp.db), so the backend simulator, the business object interfaces and the
// `qelorder-sim backend erp` command all see one state across processes.
//
// Behaviour, per product (part number) or per order (web order id or sales order number); an
// order's setting wins over its product's, anything unset behaves as "allocate at once, accept
// the billing step, no error":
// - allocation: at once, after N attempts (the N-th attempt allocates), or never (answered with
//   error 1 "Committed quantity not okay.");
// - billing reason: 0 accepts the billing step, 20/30/40/50/60/100 refuse it with that reason;
// - kx error: 1 to 5, answered to every allocation attempt instead of allocating.
//
// A sales order whose export message carried no line records (the EDI message of the non-"kx"
// backends has none) takes each line as it is first asked for; other orders know only their lines.
//
// Answers: allocate() gives the backend's error code (0 allocated; 2 for a line it does not
// know); updateOrderStatus() gives Success 1 / ReasonCode 0 when the line moves to the step,
// ReasonCode 10 when it already stands there, 20 when it is not allocated yet, ReasonCode 0 with
// Success 0 for an unknown line. Failures (the database) are raised as Failure.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/recordset.h"

namespace qel::sim {

struct ErpOrderLine {
    int32_t lineNr = 0;
    std::string partNumber;
    bool operator==(const ErpOrderLine&) const = default;
};

struct ErpSalesOrder {
    std::string bisid;
    std::string webOrderId;
    std::string salesOrderNr;
    std::vector<ErpOrderLine> lines;
};

enum class ErpAllocation { AtOnce, AfterAttempts, Never };

struct ErpBehaviour {
    std::string scope;  // "product" or "order"
    std::string key;    // part number, web order id or sales order number
    std::optional<ErpAllocation> allocation;
    std::optional<int32_t> attempts;       // with AfterAttempts
    std::optional<int32_t> billingReason;  // 0 accepts
    std::optional<int32_t> kxError;        // 0 none
};

struct ErpStatusAnswer {
    int16_t success = 0;
    int16_t reasonCode = 0;
};

class ErpState {
public:
    // Opens (and when missing creates) the database at the path.
    explicit ErpState(std::string databasePath = defaultPath());
    static std::string defaultPath();  // <home>/backend-sim/erp.db

    // Keeps a sales order with its lines; a sales order number seen before is replaced.
    void recordSalesOrder(const ErpSalesOrder& order);

    int32_t allocate(const std::string& salesOrderNr, int32_t lineNr);
    ErpStatusAnswer updateOrderStatus(const std::string& salesOrderNr, int32_t lineNr, int32_t stepNumber);

    // Merges the given settings into the behaviour of the scope and key.
    void setBehaviour(const ErpBehaviour& behaviour);
    void clearBehaviour(const std::string& scope, const std::string& key);
    void clearAllBehaviour();
    std::vector<ErpBehaviour> behaviours();

    // How long each allocation and billing-step call waits before it answers, as a backend across
    // a network would (0, the default: at once). Kept with the state, so every process sees it.
    int latencyMs();
    void setLatencyMs(int milliseconds);

    // Every line: SALESORDERNR, WEBORDERID, BISID, LINENR, PARTNUMBER, ALLOCATED, ATTEMPTS, STEP.
    Recordset lines();

    const std::string& connectionString() const { return connectionString_; }

    // The connection the living ERP objects of a process share for one database (opened on
    // first need), and the mutex that gives it to one of them at a time.
    struct Shared {
        std::mutex turn;
        Connection db;
    };

private:
    // The shared connection, held by this object until the Turn ends.
    struct Turn {
        Turn(Shared& shared, const std::string& connectionString);
        std::lock_guard<std::mutex> lock;
        Connection& db;
    };
    Turn take();
    void answerLate();

    std::string connectionString_;
    std::shared_ptr<Shared> shared_;
    std::optional<int> latencyMs_;  // read once per object
};

// "at-once", "after N attempts", "never".
std::string allocationText(const ErpBehaviour& behaviour);

}  // namespace qel::sim
