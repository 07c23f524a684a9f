#include "backend/cc_order_status.h"

#include <optional>

#include "backend/backend_adapter.h"
#include "backend/backend_kind.h"
#include "backend/batch_commits.h"
#include "lib/guard.h"
#include "lib/host/backend_integration.h"
#include "lib/host/catter.h"
#include "lib/host/sales_parameter.h"
#include "lib/host/selector.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/database_lock.h"
#include "platform/progress.h"

namespace qel {

namespace {

constexpr const char* kPass = "UpdateOrderStatusBOI";
constexpr const char* kStepParameter = "BackendSalesOrderType BillingStepNumber";

std::string candidateQuery() {
    Catter sql;
    sql.Append("SELECT ORDERLINE.ORDERID, ORDERLINE.LINENR, ORDERHEADER.BISID, ORDERHEADER.SALESORDERNR ");
    sql.Append("FROM ORDERHEADER INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID ");
    sql.Append("WHERE LINESTATUS = 2 AND ORDERHEADER.ORDERSTATUS = 4");
    return sql.Read();
}

Variant salesParameter(const std::string& name) {
    return Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(name);
}

}  // namespace

bool CCOrderStatus::Run() {
    UpdateOrderStatusBOI();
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

void CCOrderStatus::UpdateOrderStatusBOI() {
    std::string salesOrderNr;
    int32_t lineNr = 0;
    int32_t bisid = 0;
    const auto failureMethod = [&] {
        return std::string(kPass) + "('" + salesOrderNr + "', '" + std::to_string(lineNr) + ") on BIS '" +
               std::to_string(bisid) + "': " + "Backend returned error: '" + currentFailure().Description +
               "'";
    };
    // Outside the body, so that the lines moved before a failure are still committed.
    Connection updates;
    runGuarded(
        [&] {
            const auto lease = DatabaseLock::tryTake(ConnectionString(), "orderstatus");
            if (!lease) {
                LogWarning(kPass,
                           "Another status pass is running on this shop database; this pass leaves the "
                           "lines to it");
                return;
            }
            // One shop connection for the pass: the candidates are read whole before any update.
            updates.open(ConnectionString());
            Recordset rows = updates.query(candidateQuery());
            if (rows.isEmpty()) return;

            const Variant stepValue = salesParameter(kStepParameter);
            if (stepValue.isNull() || trim(textOrEmpty(stepValue)).empty()) {
                LogError(
                    "Ondrel parameter 'BackendSalesOrderType BillingStepNumber' is not filled, backend Sales "
                    "Order Line Status cannot be updated.");
                return;
            }
            const int16_t stepNumber = stepValue.toInt16();

            Command billed =
                updates.prepare("UPDATE ORDERLINE SET LINESTATUS = ? WHERE LINENR = ? AND ORDERID = ?");
            const Variant billedStatus(toNumber(LineStatus::Billed));
            BatchCommits batches(updates);
            // Per pass: the backends and the freight setting are asked once.
            BackendAdapters backends;
            std::optional<int16_t> freight;

            Progress progress("backend status", rows.recordCount(), "lines");
            for (; !rows.eof(); rows.moveNext(), progress.advance()) {
                const std::string orderId = textOrEmpty(rows.field("ORDERID"));
                salesOrderNr = textOrEmpty(rows.field("SALESORDERNR"));
                bisid = rows.field("BISID").toInt32();
                lineNr = rows.field("LINENR").toInt32();

                BackendOfBis& backend = backends.forBis(bisid);
                BillingReply reply;
                if (backend.missingComponentId) {
                    LogError("Property value 'componentid' not set for BIS Instance '" +
                             std::to_string(bisid) + "'");
                    return;
                }
                if (backend.adapter) {
                    if (backend.kind == "kx" && !freight)
                        freight = trim(textOrEmpty(salesParameter("EnableFreight"))) == "1" ? 1 : 0;
                    reply =
                        backend.adapter->reportBilled(salesOrderNr, lineNr, stepNumber, freight.value_or(0));
                    if (reply.noData) {
                        LogWarning("QelOrderProcess.UpdateOrderStatusBOI.XMLHandler",
                                   "Backend returned no data due to: " + currentFailure().Description);
                        return;
                    }
                } else {
                    LogError(kPass, "No Valid BIS for SalesOrderNr.: " + salesOrderNr + ", LineNr.: " +
                                        std::to_string(lineNr) + " on BIS: " + std::to_string(bisid));
                }

                if (reply.reasonCode == 10 || reply.success == 1) {
                    batches.begin();
                    billed.execute({billedStatus, lineNr, orderId});
                    batches.lineDone();
                } else {
                    LogInfo(kPass,
                            ReasonText(reply.reasonCode, stepNumber) + " for SalesOrderNr.: " + salesOrderNr +
                                ", LineNr.: " + std::to_string(lineNr) + " on BIS: " + std::to_string(bisid));
                }
            }
            batches.commit();
        },
        [&](const ErrorState&) { LogError(failureMethod()); });
    // Lines moved before the pass ended (also by a failure or an early return) stay moved.
    commitWhatIsDone(updates);
}

}  // namespace qel
