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

// Orders claimed, read and committed together: one round of backend calls and one commit. A
// round gives each job about sixteen orders' calls, so that the wait for a round's slowest call
// is a small part of it, and several workers find rounds of their own.
size_t ordersPerRound(int jobs) {
    return static_cast<size_t>(std::max(jobs, 2)) * 16;
}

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
    std::string salesOrderNr;
    int32_t lineNr = 0;
    int32_t bisid = 0;
    const auto failureText = [&](const std::string& description) {
        return std::string(kPass) + "('" + salesOrderNr + "', '" + std::to_string(lineNr) + ") on BIS '" +
               std::to_string(bisid) + "': " + "Backend returned error: '" + description + "'";
    };
    const auto error = [&](const std::string& text) {
        LogError(text);
        report.errors.push_back(text);
    };
    // Outside the body, so that the lines moved before a failure are still committed.
    Connection updates;
    runGuarded(
        [&] {
            // Several workers share the pass: each claims the orders it works on.
            OrderClaims claims(ConnectionString(), kStatusPassClaim);
            updates.open(ConnectionString());
            const std::vector<std::string> orders = ordersAwaitingBillingStep(updates);
            if (orders.empty()) return;

            const Variant stepValue = salesParameter(kStepParameter);
            if (stepValue.isNull() || trim(textOrEmpty(stepValue)).empty()) {
                error("Ondrel parameter 'BackendSalesOrderType BillingStepNumber' is not filled, backend Sales "
                      "Order Line Status cannot be updated.");
                return;
            }
            const int16_t stepNumber = stepValue.toInt16();

            BillingStepMarks marks(updates);
            BatchCommits batches(updates);
            // Per pass: the backends (once per job: each thread talks to its own) and the freight
            // setting are asked once.
            const int slots = std::clamp(jobs, 1, kMostJobs);
            std::vector<BackendAdapters> backends(static_cast<size_t>(slots));
            std::optional<int16_t> freight;

            // A round's moves are committed before its claims are given back.
            const auto roundOfOrders = [&](const ClaimedOrders& claimed) -> bool {
                // The claimed orders' lines as they stand now: another worker may have moved some.
                std::vector<BillingTask> tasks;
                std::optional<int32_t> missingComponentOf;
                Recordset rows = linesAwaitingBillingStep(updates, claimed);
                for (; !rows.eof(); rows.moveNext()) {
                    BillingTask task;
                    task.orderId = textOrEmpty(rows.field("ORDERID"));
                    salesOrderNr = task.salesOrderNr = textOrEmpty(rows.field("SALESORDERNR"));
                    bisid = task.bisid = rows.field("BISID").toInt32();
                    lineNr = task.lineNr = rows.field("LINENR").toInt32();
                    BackendOfBis& backend = backends[0].forBis(bisid);
                    if (backend.missingComponentId) {
                        // Ends the pass once the lines before it are done.
                        missingComponentOf = bisid;
                        break;
                    }
                    if (backend.adapter) {
                        if (backend.kind == "kx" && !freight)
                            freight = trim(textOrEmpty(salesParameter("EnableFreight"))) == "1" ? 1 : 0;
                        // Each thread's own backend of the instance, chosen here, not in the thread.
                        for (BackendAdapters& slot : backends) slot.forBis(bisid);
                        task.ask = true;
                    }
                    tasks.push_back(std::move(task));
                }

                // The backend calls of the round, up to `jobs` at a time.
                const int16_t freightValue = freight.value_or(0);
                runJobs(tasks.size(), slots, [&](size_t index, int slot) {
                    BillingTask& task = tasks[index];
                    if (!task.ask) return;
                    const LogOrderScope naming(task.orderId);
                    runGuarded(
                        [&] {
                            task.reply = backends[static_cast<size_t>(slot)].forBis(task.bisid).adapter->reportBilled(
                                task.salesOrderNr, task.lineNr, stepNumber, freightValue);
                        },
                        [&](const ErrorState& failure) { task.failure = failure; });
                });

                // The round's moves, one UPDATE per line, committed in batches.
                for (const BillingTask& task : tasks) {
                    const LogOrderScope naming(task.orderId);
                    salesOrderNr = task.salesOrderNr;
                    lineNr = task.lineNr;
                    bisid = task.bisid;
                    if (task.failure) {
                        error(failureText(task.failure->Description));
                        return false;
                    }
                    if (!task.ask) {
                        // Logged, and then its (empty) answer is judged like any other.
                        const std::string text = "No Valid BIS for SalesOrderNr.: " + salesOrderNr +
                                                 ", LineNr.: " + std::to_string(lineNr) + " on BIS: " +
                                                 std::to_string(bisid);
                        LogError(kPass, text);
                        report.errors.push_back(text);
                    }
                    if (task.reply.noData) {
                        LogWarning("QelOrderProcess.UpdateOrderStatusBOI.XMLHandler",
                                   "Backend returned no data due to: " + currentFailure().Description);
                        return false;
                    }
                    if (task.reply.reasonCode == 10 || task.reply.success == 1) {
                        batches.begin();
                        marks.billed(task.orderId, task.lineNr);
                        ++report.moved;
                        batches.lineDone();
                    } else {
                        const std::string reason = ReasonText(task.reply.reasonCode, stepNumber);
                        LogInfo(kPass, reason + " for SalesOrderNr.: " + salesOrderNr + ", LineNr.: " +
                                           std::to_string(lineNr) + " on BIS: " + std::to_string(bisid));
                        report.refused.push_back({task.orderId, "line " + std::to_string(task.lineNr) + ": " + reason});
                    }
                }
                if (missingComponentOf) {
                    error("Property value 'componentid' not set for BIS Instance '" +
                          std::to_string(*missingComponentOf) + "'");
                    return false;
                }
                return true;
            };
            forEachClaimedRound(claims, orders, ordersPerRound(slots), "backend status", roundOfOrders,
                                [&] { batches.commit(); });
        },
        [&](const ErrorState& failure) { error(failureText(failure.Description)); });
    // Lines moved before the pass ended (also by a failure or an early return) stay moved.
    commitWhatIsDone(updates);
    return report;
}

}  // namespace qel
