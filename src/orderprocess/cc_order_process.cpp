#include "orderprocess/cc_order_process.h"

#include "lib/export_file_definition.h"
#include "lib/guard.h"
#include "lib/host/order.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"
#include "platform/stop_request.h"

namespace qel {

Variant CCOrderProcess::Run() {
    guardLog("QelOrderProcess.CCOrderProcess.Run", [&] {
        {
            auto exporter = Sls_GetComponent<WebOrderExportOperations>(kWebOrderExportProgId);
            auto confirmation = Sls_GetComponent<WebOrderConfirmationOperations>(kWebOrderConfirmationProgId);
            auto exportFiles = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId);
            Recordset instances = exportFiles->GetAllInstances();
            std::shared_ptr<IOrder> order;
            while (!instances.eof() && !stopRequested()) {  // a stop waits for a whole instance
                const ExportFileDefinition row = readExportFileDefinition(instances);
                if (row.exportMessageType == "2") {
                    order = Sls_GetComponent<IOrder>(kOrderProgId);
                    order->CreateSOatBackend(row.bisid);
                } else if (AllowedToHandleEDI(row.fileName, row.useEdiSemaphore, row.ftp)) {
                    runExport(*exporter, row);
                    runConfirmation(*confirmation, row);
                    SetSignForNordaEDIHandling(row.fileName, row.useEdiSemaphore, row.ftp);
                }
                instances.moveNext();
            }
        }
        // A requested stop (qelorder cycle on SIGTERM) ends the cycle between steps, never in one.
        if (!stopRequested()) Sls_GetComponent<PurvexOperations>(kPurvexProgId)->Run();
        if (!stopRequested()) Sls_GetComponent<CCAllocationOperations>(kCCAllocationProgId)->Run();
        if (!stopRequested()) Sls_GetComponent<CCOrderStatusOperations>(kCCOrderStatusProgId)->Run();
        if (!stopRequested()) FulfillBilling();
    });
    return Variant();
}

// One connection serves the query and every update. Normally every update goes through, so
// they run together in one transaction (one disk flush instead of one per order). When one of
// them fails, that transaction is undone and the orders are updated one by one, so that only
// the failing order stays at 4, with its failure logged, and the others move on.
void CCOrderProcess::FulfillBilling() {
    guardLog("CCOrderProcess.FulfillBilling", [] {
        Connection connection;
        connection.open(Sls_ConnectionString());
        Recordset orders = connection.query(
            "SELECT ORDERID FROM ORDERHEADER as a WHERE ORDERSTATUS = 4 AND NOT EXISTS (SELECT ORDERID FROM "
            "ORDERLINE as b WHERE a.ORDERID = b.ORDERID AND b.LINESTATUS < 3)");
        if (orders.isEmpty()) return;
        Command update = connection.prepare("UPDATE ORDERHEADER SET ORDERSTATUS = 5 WHERE ORDERID = ?");
        const bool together = runGuarded(
            [&] {
                Transaction transaction(connection);
                for (orders.moveFirst(); !orders.eof(); orders.moveNext()) update.execute({orders.field("ORDERID")});
                transaction.commit();
            },
            [](const ErrorState&) {});  // the one-by-one pass below meets and logs the failure
        if (together) return;
        for (orders.moveFirst(); !orders.eof(); orders.moveNext()) {
            UpdateOrderStatus(orders.field("ORDERID").toText(), update);
        }
    });
}

void CCOrderProcess::UpdateOrderStatus(const std::string& orderId, Command& update) {
    guardLog("CCOrderProcess.UpdateOrderStatus", [&] { update.execute({orderId}); });
}

}  // namespace qel
