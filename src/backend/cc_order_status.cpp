#include "backend/cc_order_status.h"

#include <algorithm>
#include <optional>

#include "backend/backend_adapter.h"
#include "backend/backend_kind.h"
#include "backend/batch_commits.h"
#include "lib/guard.h"
#include "lib/host/backend_integration.h"
#include "lib/log_order.h"
#include "lib/host/sales_parameter.h"
#include "lib/host/selector.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "orders/backend_transitions.h"
#include "orders/order_claims.h"
#include "platform/process/parallel_jobs.h"

namespace qel {

namespace {

constexpr const char* kPass = "UpdateOrderStatusBOI";
constexpr const char* kStepParameter = "BackendSalesOrderType BillingStepNumber";

// One line of a round: what the backend is asked and what it answered.
struct BillingTask {
    std::string orderId, salesOrderNr;
    int32_t lineNr = 0, bisid = 0;
    bool ask = false;  // false: no valid backend for its BIS instance
    BillingReply reply;
    std::optional<ErrorState> failure;
};

Variant salesParameter(const std::string& name) {
    return Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(name);
}

// The lines of a round and whether the round reached a BIS instance the pass cannot ask.
struct BillingRound {
    std::vector<BillingTask> tasks;
    std::optional<int32_t> missingComponentOf;  // ends the pass once the lines before it are done
};

// One status pass: its billing step, what it keeps while it runs and the line it is at, named in
// what it logs. A round reads the claimed orders' lines (readRound), asks the backends
// (askBackends) and writes the moves (recordMoves); the round's commit is the claimed-round
// loop's settle.
class StatusPass {
public:
    StatusPass(StepReport& report, Connection& updates, int jobs)
        : report_(report), updates_(updates), slots_(std::clamp(jobs, 1, kMostJobs)) {}

    // Selects the lines waiting and walks their orders in claimed rounds.
    void run(const std::string& connectionString) {
        // Several workers share the pass: each claims the orders it works on.
        OrderClaims claims(connectionString, kStatusPassClaim);
        updates_.open(connectionString);
        const std::vector<std::string> orders = ordersAwaitingBillingStep(updates_);
        if (orders.empty()) return;
        if (!readStepNumber()) return;

        BillingStepMarks marks(updates_);
        BatchCommits batches(updates_);
        marks_ = &marks;
        batches_ = &batches;
        // The backends once per job, as each thread talks to its own.
        backends_.resize(static_cast<size_t>(slots_));
        forEachClaimedRound(claims, orders, roundSizeForJobs(slots_), "backend status",
                            [&](const ClaimedOrders& claimed) { return workRound(claimed); },
                            [&] { batches.commit(); });
    }

    void error(const std::string& text) {
        LogError(text);
        report_.errors.push_back(text);
    }
    // The error text of a failed call for the line the pass is at.
    std::string failureText(const std::string& description) const {
        return std::string(kPass) + "('" + salesOrderNr_ + "', '" + std::to_string(lineNr_) + ") on BIS '" +
               std::to_string(bisid_) + "': " + "Backend returned error: '" + description + "'";
    }

private:
    // The billing step the backend lines move to; false (logged) when the parameter is empty.
    bool readStepNumber() {
        const Variant stepValue = salesParameter(kStepParameter);
        if (stepValue.isNull() || trim(textOrEmpty(stepValue)).empty()) {
            error("Ondrel parameter 'BackendSalesOrderType BillingStepNumber' is not filled, backend Sales "
                  "Order Line Status cannot be updated.");
            return false;
        }
        stepNumber_ = stepValue.toInt16();
        return true;
    }

    // A round's moves are committed before its claims are given back; false ends the pass.
    bool workRound(const ClaimedOrders& claimed) {
        BillingRound round = readRound(claimed);
        askBackends(round.tasks);
        if (!recordMoves(round.tasks)) return false;
        if (round.missingComponentOf) {
            error("Property value 'componentid' not set for BIS Instance '" +
                  std::to_string(*round.missingComponentOf) + "'");
            return false;
        }
        return true;
    }

    // The claimed orders' lines as they stand now (another worker may have moved some).
    BillingRound readRound(const ClaimedOrders& claimed) {
        BillingRound round;
        Recordset rows = linesAwaitingBillingStep(updates_, claimed);
        for (; !rows.eof(); rows.moveNext()) {
            BillingTask task;
            task.orderId = textOrEmpty(rows.field("ORDERID"));
            salesOrderNr_ = task.salesOrderNr = textOrEmpty(rows.field("SALESORDERNR"));
            bisid_ = task.bisid = rows.field("BISID").toInt32();
            lineNr_ = task.lineNr = rows.field("LINENR").toInt32();
            BackendOfBis& backend = backends_[0].forBis(bisid_);
            if (backend.missingComponentId) {
                round.missingComponentOf = bisid_;
                break;
            }
            if (backend.adapter) {
                // The freight setting, asked once per pass when a kx backend is met.
                if (backend.kind == "kx" && !freight_)
                    freight_ = trim(textOrEmpty(salesParameter("EnableFreight"))) == "1" ? 1 : 0;
                // Each thread's own backend of the instance, chosen here, not in the thread.
                for (BackendAdapters& slot : backends_) slot.forBis(bisid_);
                task.ask = true;
            }
            round.tasks.push_back(std::move(task));
        }
        return round;
    }

    // The backend calls of the round, up to `jobs` at a time; a call's failure stays with its line.
    void askBackends(std::vector<BillingTask>& tasks) {
        const int16_t freightValue = freight_.value_or(0);
        askBackendsInParallel(tasks, backends_, [&](BackendAdapter& adapter, const BillingTask& task) {
            return adapter.reportBilled(task.salesOrderNr, task.lineNr, stepNumber_, freightValue);
        });
    }

    // The round's moves in line order, one UPDATE per accepted line, committed in batches; a
    // refused line stays and its reason is logged. False at the first failed call or answer
    // without data (it ends the pass).
    bool recordMoves(const std::vector<BillingTask>& tasks) {
        for (const BillingTask& task : tasks) {
            const LogOrderScope naming(task.orderId);
            salesOrderNr_ = task.salesOrderNr;
            lineNr_ = task.lineNr;
            bisid_ = task.bisid;
            if (task.failure) {
                error(failureText(task.failure->Description));
                return false;
            }
            if (!task.ask) {
                // Logged, and then its (empty) answer is judged like any other.
                const std::string text = "No Valid BIS for SalesOrderNr.: " + salesOrderNr_ + ", LineNr.: " +
                                         std::to_string(lineNr_) + " on BIS: " + std::to_string(bisid_);
                LogError(kPass, text);
                report_.errors.push_back(text);
            }
            if (task.reply.noData) {
                LogWarning("QelOrderProcess.UpdateOrderStatusBOI.XMLHandler",
                           "Backend returned no data due to: " + currentFailure().Description);
                return false;
            }
            if (task.reply.reasonCode == 10 || task.reply.success == 1) {
                batches_->begin();
                marks_->billed(task.orderId, task.lineNr);
                ++report_.moved;
                batches_->lineDone();
            } else {
                const std::string reason = CCOrderStatus::ReasonText(task.reply.reasonCode, stepNumber_);
                LogInfo(kPass, reason + " for SalesOrderNr.: " + salesOrderNr_ + ", LineNr.: " +
                                   std::to_string(lineNr_) + " on BIS: " + std::to_string(bisid_));
                report_.refused.push_back({task.orderId, "line " + std::to_string(task.lineNr) + ": " + reason});
            }
        }
        return true;
    }

    StepReport& report_;
    Connection& updates_;
    const int slots_;
    // The settings and what cannot change while the pass runs, asked once.
    int16_t stepNumber_ = 0;
    std::optional<int16_t> freight_;
    std::vector<BackendAdapters> backends_;
    BillingStepMarks* marks_ = nullptr;
    BatchCommits* batches_ = nullptr;
    // The line the pass is at.
    std::string salesOrderNr_;
    int32_t lineNr_ = 0;
    int32_t bisid_ = 0;
};

}  // namespace

bool CCOrderStatus::Run() {
    pass(kDefaultJobs);
    return false;
}

std::string CCOrderStatus::ReasonText(int16_t reasonCode, int16_t stepNumber) {
    switch (reasonCode) {
        case 0:
            return "Orderline not found in the Backend, Backend sales order line status cannot be updated,";
        case 20:
            return "Backend Sales Order Line not yet acknowledged, Backend Sales Order Line Status cannot be "
                   "updated,";
        case 30:
            return "The orderstep (Ondrel parameter 'BackendSalesOrderType BillingStepNumber' " +
                   std::to_string(stepNumber) +
                   ") is not part of the ordertype in the Backend, Backend Sales Order Line Status cannot be "
                   "updated,";
        case 40:
            return "Update Backend Sales Order Line was unsuccessfull due to an unknown reason,";
        case 50:
            return "Update Backend Sales Order Line of the freight line may not be done yet. Status not yet "
                   "reached,";
        case 60:
            return "The orderstep is not part of the ordertype. Update Backend Sales Order Line of the "
                   "freight line "
                   "may not be done at all,";
        case 100:
            return "Sales-Order Parameter 'Step Size for Sales Order Lines' is not defined in the Backend,";
        default:
            return "";
    }
}

std::string CCOrderStatus::ConnectionString() {
    guardRaise("CCOrderStatus.ConnectionString", [&] {
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

StepReport CCOrderStatus::pass(int jobs) {
    StepReport report;
    report.step = "status-pass";
    report.unit = "lines";
    // Outside the pass, so that the lines moved before a failure are still committed.
    Connection updates;
    StatusPass statusPass(report, updates, jobs);
    runGuarded([&] { statusPass.run(ConnectionString()); },
               [&](const ErrorState& failure) { statusPass.error(statusPass.failureText(failure.Description)); });
    // Lines moved before the pass ended (also by a failure or an early return) stay moved.
    commitWhatIsDone(updates);
    return report;
}

}  // namespace qel
