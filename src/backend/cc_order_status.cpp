#include "backend/cc_order_status.h"

#include "backend/backend_kind.h"
#include "lib/guard.h"
#include "lib/host/backend_integration.h"
#include "lib/host/catter.h"
#include "lib/host/sales_parameter.h"
#include "lib/host/selector.h"
#include "lib/sales.h"
#include "platform/database_lock.h"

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
    runGuarded(
        [&] {
            const auto lease = DatabaseLock::tryTake(ConnectionString(), "orderstatus");
            if (!lease) {
                LogWarning(kPass,
                           "Another status pass is running on this shop database; this pass leaves the "
                           "lines to it");
                return;
            }
            Connection lines;
            lines.open(ConnectionString());
            Recordset rows = lines.query(candidateQuery());
            if (rows.isEmpty()) return;

            const Variant stepValue = salesParameter(kStepParameter);
            if (stepValue.isNull() || trim(textOrEmpty(stepValue)).empty()) {
                LogError(
                    "Ondrel parameter 'BackendSalesOrderType BillingStepNumber' is not filled, backend Sales "
                    "Order Line Status cannot be updated.");
                return;
            }
            const int16_t stepNumber = stepValue.toInt16();

            Connection updates;
            updates.open(ConnectionString());
            Command billed =
                updates.prepare("UPDATE ORDERLINE SET LINESTATUS = 3 WHERE LINENR = ? AND ORDERID = ?");
            auto selector = Sls_GetComponent<ISelector>(kSelectorProgId);

            for (; !rows.eof(); rows.moveNext()) {
                const std::string orderId = textOrEmpty(rows.field("ORDERID"));
                salesOrderNr = textOrEmpty(rows.field("SALESORDERNR"));
                bisid = rows.field("BISID").toInt32();
                lineNr = rows.field("LINENR").toInt32();
                int16_t success = 0;
                int16_t reasonCode = 0;

                const std::shared_ptr<BisInstance> bis = selector->SelectBackend(bisid);
                const std::string kind = backendKindOf(bis->BackendType);
                std::shared_ptr<IBusinessObjectInterface> boi;
                if (kind != "kx") boi = bis->CreateBOI("OrderStatus BOI", loadHostConfiguration());

                if (kind == "bc" || kind == "gr") {
                    boi->SetParameter("SalesOrder", salesOrderNr);
                    boi->SetParameter("SOPositionNumber", lineNr);
                    boi->SetParameter("StepNumber", stepNumber);
                    const BackendAnswer answer(boi->Execute());
                    const auto successText = answer.text("//RECORD/FIELD[@NAME=\"Success\"]");
                    const auto reasonText = answer.text("//RECORD/FIELD[@NAME=\"ReasonCode\"]");
                    if (!successText || !reasonText) {
                        LogWarning("QelOrderProcess.UpdateOrderStatusBOI.XMLHandler",
                                   "Backend returned no data due to: " + currentFailure().Description);
                        return;
                    }
                    success = Variant(*successText).toInt16();
                    reasonCode = Variant(*reasonText).toInt16();
                } else if (kind == "kx") {
                    auto backend = Sls_GetComponent<IBackendIntegration>(kBackendOrderProgId);
                    const int16_t freight = trim(textOrEmpty(salesParameter("EnableFreight"))) == "1" ? 1 : 0;
                    const std::string componentId = bisProperty(*bis, "componentid");
                    if (componentId.empty()) {
                        LogError("Property value 'componentid' not set for BIS Instance '" +
                                 std::to_string(bisid) + "'");
                        return;
                    }
                    std::vector<Variant> init{toLower(bis->BackendType), componentId, Variant(int32_t{0})};
                    backend->CallByName("InitializeAction", init);
                    if (init[2].toInt32() == 0) {
                        std::vector<Variant> update{salesOrderNr, lineNr,     stepNumber,
                                                    freight,      int32_t{0}, int32_t{0}};
                        backend->CallByName("UpdateOrderStatus", update);
                        std::vector<Variant> none;
                        backend->CallByName("CloseAction", none);
                        success = update[4].toInt16();
                        reasonCode = update[5].toInt16();
                    }
                } else {
                    LogError(kPass, "No Valid BIS for SalesOrderNr.: " + salesOrderNr + ", LineNr.: " +
                                        std::to_string(lineNr) + " on BIS: " + std::to_string(bisid));
                }

                if (reasonCode == 10 || success == 1) {
                    billed.execute({lineNr, orderId});
                } else {
                    LogInfo(kPass,
                            ReasonText(reasonCode, stepNumber) + " for SalesOrderNr.: " + salesOrderNr +
                                ", LineNr.: " + std::to_string(lineNr) + " on BIS: " + std::to_string(bisid));
                }
            }
        },
        [&](const ErrorState&) { LogError(failureMethod()); });
}

}  // namespace qel
