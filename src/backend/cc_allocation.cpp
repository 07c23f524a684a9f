#include "backend/cc_allocation.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "backend/backend_adapter.h"
#include "backend/backend_kind.h"
#include "backend/batch_commits.h"
#include "lib/guard.h"
#include "lib/host/backend_integration.h"
#include "lib/host/catter.h"
#include "lib/host/log.h"
#include "lib/host/sales_parameter.h"
#include "lib/host/selector.h"
#include "lib/log_order.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "orders/backend_transitions.h"
#include "orders/order_claims.h"
#include "orders/payment_transitions.h"
#include "payment/cc_payment.h"
#include "platform/process/clock.h"
#include "platform/process/parallel_jobs.h"

namespace qel {

namespace {

constexpr const char* kSource = "QelOrderProcess.CCAllocation";
// Orders claimed, read and committed together: one round of backend calls and one commit. A
// round gives each job about sixteen orders' calls, so that the wait for a round's slowest call
// is a small part of it, and several workers find rounds of their own.
size_t ordersPerRound(int jobs) {
    return static_cast<size_t>(std::max(jobs, 2)) * 16;
}

// One line of a round: what the backend is asked and what it answered.
struct AllocationTask {
    std::string orderId, salesOrderNr;
    int32_t lineNr = 0, bisid = 0;
    bool ask = false;  // false: stamped without asking (an export type that allocates by itself)
    bool unknownKind = false;  // a backend kind without an adapter: stamped, and logged as an error
    AllocationReply reply;
    std::optional<ErrorState> failure;
};

}  // namespace

Variant CCAllocation::Run() {
    pass(kDefaultJobs);
    return Variant(false);
}

std::string CCAllocation::BackendErrorText(int32_t code) {
    switch (code) {
        case 1:
            return "Committed quantity not okay.";
        case 2:
            return "No order line found";
        case 3:
            return "No tdsls000 parameter data.";
        case 4:
            return "No tdisa000 parameter data.";
        case 5:
            return "No order line found after committing.";
        default:
            return "";
    }
}

StepReport CCAllocation::pass(int jobs) {
    StepReport report;
    report.step = "allocate";
    report.unit = "lines";
    std::string salesOrderNr;
    int32_t lineNr = 0;
    int32_t bisid = 0;
    const auto lineText = [&] {
        return "[backendorderid=" + salesOrderNr + " lineid=" + std::to_string(lineNr) +
               " bisid=" + std::to_string(bisid) + "]";
    };
    // The pass's failures: logged as before, and reported.
    const auto error = [&](const std::string& method, const std::string& text) {
        LogError(method, text);
        report.errors.push_back(text);
    };
    const auto errorText = [&](const std::string& text) {
        LogError(text);
        report.errors.push_back(text);
    };
    // Outside the body, so that the lines moved before a failure are still committed.
    Connection work;
    runGuarded(
        [&] {
            // Several workers share the pass: each claims the orders it works on.
            OrderClaims claims(ConnectionString(), kAllocationClaim);
            work.open(ConnectionString());
            const std::vector<std::string> orders = ordersAwaitingAllocation(work);
            if (orders.empty()) return;
            // Read once there is work: a shop without card orders needs no allocation settings.
            const int16_t reallocation = getParameter("Reallocation").toInt16();
            const int16_t hardExpire = getParameter("Authorization Hard Expiration").toInt16();

            AllocationMarks marks(work);
            BatchCommits batches(work);
            // Per pass: what cannot change while it runs is asked once; the backends once per
            // job, as each thread talks to its own.
            const int slots = std::clamp(jobs, 1, kMostJobs);
            std::vector<BackendAdapters> backends(static_cast<size_t>(slots));
            std::set<std::string> validOrders, heldOrders;
            std::map<int32_t, std::string> exportTypes;
            int32_t notAllocatedCount = 0;

            // A round's moves are committed before its claims are given back.
            const auto roundOfOrders = [&](const ClaimedOrders& claimed) -> bool {
                // The claimed orders' lines as they stand now: another worker may have moved some.
                std::vector<AllocationTask> tasks;
                std::optional<int32_t> missingComponentOf;
                Recordset rows = linesAwaitingAllocation(work, claimed);
                for (; !rows.eof(); rows.moveNext()) {
                    const std::string orderId = trim(textOrEmpty(rows.field("ORDERID")));
                    const LogOrderScope naming(orderId);  // what is logged about this line names its order
                    if (heldOrders.count(orderId)) continue;
                    salesOrderNr = trim(textOrEmpty(rows.field("SALESORDERNR")));
                    if (rows.field("BISID").isNull()) continue;
                    bisid = rows.field("BISID").toInt32();
                    const Variant& dateField = rows.field("ALLOCATIONDATE");
                    const DateTime allocationDate = dateField.isNull() ? DateTime{} : dateField.toDate();
                    lineNr = rows.field("LINENR").toInt32();

                    if (!validOrders.count(orderId)) {
                        if (OrderHasValidAuthorization(orderId, hardExpire, work).toBool()) {
                            validOrders.insert(orderId);
                        } else {
                            // One order's unusable authorisation (a NULL where a value belongs)
                            // holds that order only, never the orders after it.
                            bool ok = false;
                            runGuarded([&] { ok = CCPayment().reauthorizeOrder(orderId, work); },
                                       [&](const ErrorState& failure) {
                                           ok = false;
                                           if (work.inTransaction()) work.rollbackTrans();
                                           error(std::string(kSource) + ".Allocation " + lineText(),
                                                 failure.Description);
                                       });
                            if (ok) {
                                validOrders.insert(orderId);
                            } else {
                                heldOrders.insert(orderId);
                                report.refused.push_back({orderId, "its card authorisation could not be renewed"});
                            }
                        }
                    }

                    if (hoursBetween(allocationDate, now()) < reallocation) continue;

                    AllocationTask task;
                    task.orderId = orderId;
                    task.salesOrderNr = salesOrderNr;
                    task.lineNr = lineNr;
                    task.bisid = bisid;
                    auto type = exportTypes.find(bisid);
                    if (type == exportTypes.end()) type = exportTypes.emplace(bisid, OrderExportType(bisid)).first;
                    if (type->second != "1") {
                        BackendOfBis& backend = backends[0].forBis(bisid);
                        if (backend.missingComponentId) {
                            // Ends the pass once the lines before it are done.
                            missingComponentOf = bisid;
                            break;
                        }
                        if (backend.adapter) {
                            // Each thread's own backend of the instance, chosen here, not in the thread.
                            for (BackendAdapters& slot : backends) slot.forBis(bisid);
                            task.ask = true;
                        } else {
                            task.unknownKind = true;
                        }
                    }
                    tasks.push_back(std::move(task));
                }

                // The backend calls of the round, up to `jobs` at a time.
                runJobs(tasks.size(), slots, [&](size_t index, int slot) {
                    AllocationTask& task = tasks[index];
                    if (!task.ask) return;
                    const LogOrderScope naming(task.orderId);
                    runGuarded(
                        [&] {
                            task.reply = backends[static_cast<size_t>(slot)].forBis(task.bisid).adapter->allocate(
                                task.salesOrderNr, task.lineNr);
                        },
                        [&](const ErrorState& failure) { task.failure = failure; });
                });

                // The round's moves, one UPDATE per line, committed in batches.
                for (const AllocationTask& task : tasks) {
                    const LogOrderScope naming(task.orderId);
                    salesOrderNr = task.salesOrderNr;
                    lineNr = task.lineNr;
                    bisid = task.bisid;
                    if (task.failure) {
                        error(std::string(kSource) + ".Allocation " + lineText(), task.failure->Description);
                        return false;
                    }
                    if (task.unknownKind)
                        errorText(std::string(kSource) + ".Allocation :" + lineText() + " Backend returned error: ''");
                    if (task.ask && !task.reply.allocated && backends[0].forBis(bisid).kind == "kx")
                        errorText(std::string(kSource) + ".Allocation :" + lineText() + " Backend returned error: '" +
                                  BackendErrorText(task.reply.errorCode) + "'");
                    batches.begin();
                    if (task.reply.allocated) {
                        marks.allocated(task.orderId, task.lineNr, now());
                        ++report.moved;
                    } else {
                        marks.attempted(task.orderId, task.lineNr, now());
                        ++notAllocatedCount;
                    }
                    batches.lineDone();
                }
                if (missingComponentOf) {
                    errorText(std::string(kSource) + ": Property value 'componentid' not set for BIS Instance '" +
                              std::to_string(*missingComponentOf) + "'");
                    return false;
                }
                return true;
            };
            // A pass that ended early logs no summary.
            if (!forEachClaimedRound(claims, orders, ordersPerRound(slots), "allocation", roundOfOrders,
                                     [&] { batches.commit(); }))
                return;

            if (report.moved + notAllocatedCount > 0) {
                Sls_GetComponent<ILog>(kLogProgId)
                    ->WriteEntry(kSource,
                                 std::to_string(report.moved) + " order-Item(s) allocated and " +
                                     std::to_string(notAllocatedCount) + " order-Item(s) NOT allocated.",
                                 static_cast<int16_t>(Severity::Information));
            }
        },
        [&](const ErrorState& failure) {
            error(std::string(kSource) + ".Allocation " + lineText(), failure.Description);
        });
    // Lines moved before the pass ended (also by a failure or an early return) stay moved.
    commitWhatIsDone(work);
    return report;
}

Variant CCAllocation::OrderHasValidAuthorization(const std::string& orderId, int16_t hardExpireHours,
                                                 Connection& conn) {
    Variant valid;
    guardRaise("CCAllocation.OrderHasValidAuthorization", [&] {
        const std::optional<DateTime> newest = newestAuthorizationTime(conn, orderId);
        valid = Variant(newest && hoursBetween(*newest, now()) < hardExpireHours);
    });
    return valid;
}

std::string CCAllocation::ConnectionString() {
    guardRaise("CCAllocation.ConnectionString", [&] {
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

Variant CCAllocation::getParameter(const std::string& name) {
    Variant value;
    guardRaise("CCAllocation.getParameter", [&] {
        value = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(name);
    });
    return value;
}

std::string CCAllocation::OrderExportType(int32_t bisId) {
    std::string type;
    guardRaise("QelOrderProcess.CCAllocation.OrderExportType", [&] {
        Recordset rows = Sls_GetDisconnectedRecordset(
            "SELECT EXPORTMESSAGETYPE FROM ORDEREXPORTFILE WHERE BISID = ?", ConnectionString(), {bisId});
        if (!rows.isEmpty()) type = textOrEmpty(rows.field("EXPORTMESSAGETYPE"));
    });
    return type;
}

}  // namespace qel
