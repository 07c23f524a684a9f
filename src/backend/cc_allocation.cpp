#include "backend/cc_allocation.h"

#include <algorithm>
#include <functional>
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

// One line of a round: what the backend is asked and what it answered.
struct AllocationTask {
    std::string orderId, salesOrderNr;
    int32_t lineNr = 0, bisid = 0;
    bool ask = false;  // false: stamped without asking (an export type that allocates by itself)
    bool unknownKind = false;  // a backend kind without an adapter: stamped, and logged as an error
    AllocationReply reply;
    std::optional<ErrorState> failure;
};

// The lines of a round and whether the round reached a BIS instance the pass cannot ask.
struct AllocationRound {
    std::vector<AllocationTask> tasks;
    std::optional<int32_t> missingComponentOf;  // ends the pass once the lines before it are done
};

// One allocation pass: what it keeps while it runs and the line it is at, named in what it logs.
// A round reads the claimed orders' lines (readRound), asks the backends (askBackends) and
// writes the moves (recordMoves); the round's commit is the claimed-round loop's settle.
class AllocationPass {
public:
    AllocationPass(CCAllocation& allocation, StepReport& report, Connection& work, int jobs)
        : allocation_(allocation), report_(report), work_(work), slots_(std::clamp(jobs, 1, kMostJobs)) {}

    // Selects the lines waiting and walks their orders in claimed rounds.
    void run(const std::string& connectionString, const std::function<Variant(const std::string&)>& parameter) {
        // Several workers share the pass: each claims the orders it works on.
        OrderClaims claims(connectionString, kAllocationClaim);
        work_.open(connectionString);
        const std::vector<std::string> orders = ordersAwaitingAllocation(work_);
        if (orders.empty()) return;
        // Read once there is work: a shop without card orders needs no allocation settings.
        reallocation_ = parameter("Reallocation").toInt16();
        hardExpire_ = parameter("Authorization Hard Expiration").toInt16();

        AllocationMarks marks(work_);
        BatchCommits batches(work_);
        marks_ = &marks;
        batches_ = &batches;
        // The backends once per job, as each thread talks to its own.
        backends_.resize(static_cast<size_t>(slots_));
        // A pass that ended early logs no summary.
        if (!forEachClaimedRound(claims, orders, roundSizeForJobs(slots_), "allocation",
                                 [&](const ClaimedOrders& claimed) { return workRound(claimed); },
                                 [&] { batches.commit(); }))
            return;
        logSummary();
    }

    // The pass's failures: logged as before, and reported.
    void error(const std::string& method, const std::string& text) {
        LogError(method, text);
        report_.errors.push_back(text);
    }
    void errorText(const std::string& text) {
        LogError(text);
        report_.errors.push_back(text);
    }
    // "[backendorderid=… lineid=… bisid=…]" of the line the pass is at.
    std::string lineText() const {
        return "[backendorderid=" + salesOrderNr_ + " lineid=" + std::to_string(lineNr_) +
               " bisid=" + std::to_string(bisid_) + "]";
    }

private:
    // A round's moves are committed before its claims are given back; false ends the pass.
    bool workRound(const ClaimedOrders& claimed) {
        AllocationRound round = readRound(claimed);
        askBackends(round.tasks);
        if (!recordMoves(round.tasks)) return false;
        if (round.missingComponentOf) {
            errorText(std::string(kSource) + ": Property value 'componentid' not set for BIS Instance '" +
                      std::to_string(*round.missingComponentOf) + "'");
            return false;
        }
        return true;
    }

    // The claimed orders' lines as they stand now (another worker may have moved some), each
    // with what to do with it.
    AllocationRound readRound(const ClaimedOrders& claimed) {
        AllocationRound round;
        Recordset rows = linesAwaitingAllocation(work_, claimed);
        for (; !rows.eof(); rows.moveNext()) {
            const std::string orderId = trim(textOrEmpty(rows.field("ORDERID")));
            const LogOrderScope naming(orderId);  // what is logged about this line names its order
            if (heldOrders_.count(orderId)) continue;
            salesOrderNr_ = trim(textOrEmpty(rows.field("SALESORDERNR")));
            if (rows.field("BISID").isNull()) continue;
            bisid_ = rows.field("BISID").toInt32();
            const Variant& dateField = rows.field("ALLOCATIONDATE");
            const DateTime allocationDate = dateField.isNull() ? DateTime{} : dateField.toDate();
            lineNr_ = rows.field("LINENR").toInt32();

            // The line that finds its order's authorisation unusable still goes to the backend.
            authorisationHolds(orderId);
            if (hoursBetween(allocationDate, now()) < reallocation_) continue;

            AllocationTask task;
            task.orderId = orderId;
            task.salesOrderNr = salesOrderNr_;
            task.lineNr = lineNr_;
            task.bisid = bisid_;
            if (exportTypeOf(bisid_) != "1") {
                BackendOfBis& backend = backends_[0].forBis(bisid_);
                if (backend.missingComponentId) {
                    round.missingComponentOf = bisid_;
                    break;
                }
                if (backend.adapter) {
                    // Each thread's own backend of the instance, chosen here, not in the thread.
                    for (BackendAdapters& slot : backends_) slot.forBis(bisid_);
                    task.ask = true;
                } else {
                    task.unknownKind = true;
                }
            }
            round.tasks.push_back(std::move(task));
        }
        return round;
    }

    // True when the order's card authorisation is valid or was renewed now. One order's unusable
    // authorisation (a NULL where a value belongs) holds that order only, never the orders after
    // it: its later lines are skipped for the rest of the pass.
    bool authorisationHolds(const std::string& orderId) {
        if (validOrders_.count(orderId)) return true;
        if (allocation_.OrderHasValidAuthorization(orderId, hardExpire_, work_).toBool()) {
            validOrders_.insert(orderId);
            return true;
        }
        bool ok = false;
        runGuarded([&] { ok = CCPayment().reauthorizeOrder(orderId, work_); },
                   [&](const ErrorState& failure) {
                       ok = false;
                       if (work_.inTransaction()) work_.rollbackTrans();
                       error(std::string(kSource) + ".Allocation " + lineText(), failure.Description);
                   });
        if (ok) {
            validOrders_.insert(orderId);
        } else {
            heldOrders_.insert(orderId);
            report_.refused.push_back({orderId, "its card authorisation could not be renewed"});
        }
        return ok;
    }

    // The EXPORTMESSAGETYPE of a BIS instance, asked once per pass.
    const std::string& exportTypeOf(int32_t bisid) {
        auto type = exportTypes_.find(bisid);
        if (type == exportTypes_.end()) type = exportTypes_.emplace(bisid, allocation_.OrderExportType(bisid)).first;
        return type->second;
    }

    // The backend calls of the round, up to `jobs` at a time; a call's failure stays with its line.
    void askBackends(std::vector<AllocationTask>& tasks) {
        askBackendsInParallel(tasks, backends_, [](BackendAdapter& adapter, const AllocationTask& task) {
            return adapter.allocate(task.salesOrderNr, task.lineNr);
        });
    }

    // The round's moves in line order, one UPDATE per line, committed in batches; false at the
    // first failed call (it ends the pass).
    bool recordMoves(const std::vector<AllocationTask>& tasks) {
        for (const AllocationTask& task : tasks) {
            const LogOrderScope naming(task.orderId);
            salesOrderNr_ = task.salesOrderNr;
            lineNr_ = task.lineNr;
            bisid_ = task.bisid;
            if (task.failure) {
                error(std::string(kSource) + ".Allocation " + lineText(), task.failure->Description);
                return false;
            }
            if (task.unknownKind)
                errorText(std::string(kSource) + ".Allocation :" + lineText() + " Backend returned error: ''");
            if (task.ask && !task.reply.allocated && backends_[0].forBis(bisid_).kind == "kx")
                errorText(std::string(kSource) + ".Allocation :" + lineText() + " Backend returned error: '" +
                          CCAllocation::BackendErrorText(task.reply.errorCode) + "'");
            batches_->begin();
            if (task.reply.allocated) {
                marks_->allocated(task.orderId, task.lineNr, now());
                ++report_.moved;
            } else {
                marks_->attempted(task.orderId, task.lineNr, now());
                ++notAllocated_;
            }
            batches_->lineDone();
        }
        return true;
    }

    void logSummary() const {
        if (report_.moved + notAllocated_ == 0) return;
        Sls_GetComponent<ILog>(kLogProgId)
            ->WriteEntry(kSource,
                         std::to_string(report_.moved) + " order-Item(s) allocated and " +
                             std::to_string(notAllocated_) + " order-Item(s) NOT allocated.",
                         static_cast<int16_t>(Severity::Information));
    }

    CCAllocation& allocation_;
    StepReport& report_;
    Connection& work_;
    const int slots_;
    // The settings and what cannot change while the pass runs, asked once.
    int16_t reallocation_ = 0;
    int16_t hardExpire_ = 0;
    std::vector<BackendAdapters> backends_;
    std::map<int32_t, std::string> exportTypes_;
    std::set<std::string> validOrders_, heldOrders_;
    AllocationMarks* marks_ = nullptr;
    BatchCommits* batches_ = nullptr;
    int32_t notAllocated_ = 0;
    // The line the pass is at.
    std::string salesOrderNr_;
    int32_t lineNr_ = 0;
    int32_t bisid_ = 0;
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
    // Outside the pass, so that the lines moved before a failure are still committed.
    Connection work;
    AllocationPass allocation(*this, report, work, jobs);
    runGuarded([&] { allocation.run(ConnectionString(), [&](const std::string& name) { return getParameter(name); }); },
               [&](const ErrorState& failure) {
                   allocation.error(std::string(kSource) + ".Allocation " + allocation.lineText(), failure.Description);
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
