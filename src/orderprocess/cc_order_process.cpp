#include "orderprocess/cc_order_process.h"

#include <optional>

#include "lib/error_capture.h"
#include "lib/export_file_definition.h"
#include "lib/guard.h"
#include "lib/host/order.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"
#include "orders/order_counts.h"
#include "orders/order_selections.h"
#include "orders/order_steps.h"
#include "orders/order_transitions.h"
#include "orders/step_errors.h"
#include "platform/process/stop_request.h"

namespace qel {

Variant CCOrderProcess::Run() {
    runCycle();
    return Variant();
}

CycleReport CCOrderProcess::runCycle() {
    CycleReport report;
    report.exported.step = "export";
    report.confirmed.step = "confirm";
    report.acknowledged.step = "acknowledge";
    report.allocated.step = "allocate";
    report.allocated.unit = "lines";
    report.billed.step = "status-pass";
    report.billed.unit = "lines";
    const ErrorCapture capture;
    guardLog("QelOrderProcess.CCOrderProcess.Run", [&] {
        {
            auto exporter = Sls_GetComponent<ExportStep>(kWebOrderExportProgId);
            auto confirmation = Sls_GetComponent<ConfirmationStep>(kWebOrderConfirmationProgId);
            auto exportFiles = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId);
            Recordset instances = exportFiles->GetAllInstances();
            std::shared_ptr<IOrder> order;
            while (!instances.eof() && !stopRequested()) {  // a stop waits for a whole instance
                const ExportFileDefinition row = readExportFileDefinition(instances);
                if (row.exportMessageType == "2") {
                    order = Sls_GetComponent<IOrder>(kOrderProgId);
                    order->CreateSOatBackend(row.bisid);
                } else if (AllowedToHandleEDI(row.fileName, row.useEdiSemaphore, row.ftp)) {
                    // A definition without a BISID stops the cycle here, before its export.
                    (void)row.bisid.toText();
                    report.exported.add(exporter->exportOrders(row));
                    report.confirmed.add(confirmation->importConfirmations(row));
                    SetSignForNordaEDIHandling(row.fileName, row.useEdiSemaphore, row.ftp);
                }
                instances.moveNext();
            }
        }
        // A requested stop (qelorder cycle on SIGTERM) ends the cycle between steps, never in one.
        // These three steps do not report what they moved yet: it is read from the shop's
        // standing counts, each of which grows only through its own step (order_counts.h).
        if (!stopRequested()) {
            const std::string shop = Sls_ConnectionString();
            const PastStepCounts before = countPastSteps(shop);
            // What the steps moved before one of them failed counts too; the failure then ends
            // the cycle as before.
            std::optional<ErrorState> failed;
            runGuarded(
                [] {
                    Sls_GetComponent<PurvexOperations>(kPurvexProgId)->Run();
                    if (!stopRequested()) Sls_GetComponent<CCAllocationOperations>(kCCAllocationProgId)->Run();
                    if (!stopRequested()) Sls_GetComponent<CCOrderStatusOperations>(kCCOrderStatusProgId)->Run();
                },
                [&](const ErrorState& failure) { failed = failure; });
            const PastStepCounts moved = countPastSteps(shop) - before;
            report.acknowledged.moved = moved.acknowledged;
            report.allocated.moved = moved.allocated;
            report.billed.moved = moved.billed;
            if (failed) throw Failure(*failed);
        }
        if (!stopRequested()) report.fulfilled = fulfilBilling();
    });
    StepReport all;
    addCapturedErrors(all, capture.errors());
    report.errors = std::move(all.errors);
    report.loggedErrors = std::move(all.loggedErrors);
    return report;
}

// One connection serves the query and every update. Normally every update goes through, so
// they run together in one transaction (one disk flush instead of one per order). When one of
// them fails, that transaction is undone and the orders are updated one by one, so that only
// the failing order stays at 4, with its failure logged, and the others move on.
void CCOrderProcess::FulfillBilling() {
    fulfilBilling();
}

StepReport CCOrderProcess::fulfilBilling() {
    StepReport report;
    report.step = "fulfil";
    const ErrorCapture capture;
    guardLog("CCOrderProcess.FulfillBilling", [&] {
        Connection connection;
        connection.open(Sls_ConnectionString());
        Recordset orders = select(connection, ordersReadyToFulfil(), "ORDERID");
        if (orders.isEmpty()) return;
        report.selected = static_cast<int64_t>(orders.recordCount());
        Command update = prepareFulfilledMark(connection);
        int64_t moved = 0;
        const bool together = runGuarded(
            [&] {
                Transaction transaction(connection);
                for (orders.moveFirst(); !orders.eof(); orders.moveNext()) {
                    const std::string orderId = orders.field("ORDERID").toText();
                    if (markFulfilled(update, orderId) == 1) report.movedIds.push_back(orderId);
                }
                transaction.commit();
                moved = static_cast<int64_t>(report.movedIds.size());
            },
            [](const ErrorState&) {});  // the one-by-one pass below meets and logs the failure
        if (together) {
            report.moved = moved;
            return;
        }
        report.movedIds.clear();
        for (orders.moveFirst(); !orders.eof(); orders.moveNext()) {
            const std::string orderId = orders.field("ORDERID").toText();
            if (UpdateOrderStatus(orderId, update)) report.movedIds.push_back(orderId);
        }
        report.moved = static_cast<int64_t>(report.movedIds.size());
    });
    addCapturedErrors(report, capture.errors());
    return report;
}

bool CCOrderProcess::UpdateOrderStatus(const std::string& orderId, Command& update) {
    int64_t changed = 0;
    guardLog("CCOrderProcess.UpdateOrderStatus", [&] { changed = markFulfilled(update, orderId); });
    return changed == 1;
}

}  // namespace qel
