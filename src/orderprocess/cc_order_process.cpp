#include "orderprocess/cc_order_process.h"

#include "lib/guard.h"
#include "lib/host/order.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"

namespace qel {

namespace {

// One export-file instance as the cycle reads it: text columns Null -> "", else trimmed.
struct ExportFileInstance {
    std::string fileName, exportMessageType, confirmationFileName, confirmationMessageType,
        useEdiSemaphore, ediFieldSeparator, ediEscapeSeparator;
    FtpSettings ftp;
    Variant bisid;
};

ExportFileInstance readInstance(const Recordset& rs) {
    ExportFileInstance row;
    row.fileName = textOrEmpty(rs.field("FILENAME"));
    row.exportMessageType = textOrEmpty(rs.field("EXPORTMESSAGETYPE"));
    row.confirmationFileName = textOrEmpty(rs.field("CONFIRMATIONFILENAME"));
    row.confirmationMessageType = textOrEmpty(rs.field("CONFIRMATIONMESSAGETYPE"));
    row.useEdiSemaphore = textOrEmpty(rs.field("USEEDISEMAPHORE"));
    row.ediFieldSeparator = textOrEmpty(rs.field("EDIFIELDSEPARATOR"));
    row.ediEscapeSeparator = textOrEmpty(rs.field("EDIESCAPESEPARATOR"));
    row.ftp.useFtp = textOrEmpty(rs.field("USEFTP"));
    // The flag must be a Boolean text ("true"/"false" or a number): anything else ends the cycle.
    if (Variant(row.ftp.useFtp).toBool()) {
        row.ftp.system = textOrEmpty(rs.field("SYSTEM"));
        row.ftp.systemPort = textOrEmpty(rs.field("SYSTEMPORT"));
        row.ftp.proxyServer = textOrEmpty(rs.field("PROXYSERVER"));
        row.ftp.proxyPort = textOrEmpty(rs.field("PROXYPORT"));
        row.ftp.login = textOrEmpty(rs.field("LOGIN"));
        row.ftp.password = textOrEmpty(rs.field("PASSWORD"));
    }
    row.bisid = rs.field("BISID");
    return row;
}

}  // namespace

Variant CCOrderProcess::Run() {
    guardLog("QelOrderProcess.CCOrderProcess.Run", [&] {
        {
            auto exporter = Sls_GetComponent<WebOrderExportOperations>(kWebOrderExportProgId);
            auto confirmation = Sls_GetComponent<WebOrderConfirmationOperations>(kWebOrderConfirmationProgId);
            auto exportFiles = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId);
            Recordset instances = exportFiles->GetAllInstances();
            std::shared_ptr<IOrder> order;
            while (!instances.eof()) {
                const ExportFileInstance row = readInstance(instances);
                const FtpSettings& f = row.ftp;
                if (row.exportMessageType == "2") {
                    order = Sls_GetComponent<IOrder>(kOrderProgId);
                    order->CreateSOatBackend(row.bisid);
                } else if (AllowedToHandleEDI(row.fileName, row.useEdiSemaphore, f)) {
                    const std::string bisid = row.bisid.toText();
                    exporter->Run(bisid, row.fileName, row.exportMessageType, row.ediFieldSeparator,
                                  row.ediEscapeSeparator, f.useFtp, f.system, f.systemPort, f.proxyServer,
                                  f.proxyPort, f.login, f.password);
                    confirmation->Run(bisid, row.confirmationFileName, row.confirmationMessageType,
                                      row.ediFieldSeparator, f.useFtp, f.system, f.systemPort, f.proxyServer,
                                      f.proxyPort, f.login, f.password);
                    SetSignForNordaEDIHandling(row.fileName, row.useEdiSemaphore, f);
                }
                instances.moveNext();
            }
        }
        Sls_GetComponent<PurvexOperations>(kPurvexProgId)->Run();
        Sls_GetComponent<CCAllocationOperations>(kCCAllocationProgId)->Run();
        Sls_GetComponent<CCOrderStatusOperations>(kCCOrderStatusProgId)->Run();
        FulfillBilling();
    });
    return Variant();
}

void CCOrderProcess::FulfillBilling() {
    guardLog("CCOrderProcess.FulfillBilling", [] {
        Connection connection;
        connection.open(Sls_ConnectionString());
        Recordset orders = connection.query(
            "SELECT ORDERID FROM ORDERHEADER as a WHERE ORDERSTATUS = 4 AND NOT EXISTS (SELECT ORDERID FROM "
            "ORDERLINE as b WHERE a.ORDERID = b.ORDERID AND b.LINESTATUS < 3)");
        if (orders.isEmpty()) return;
        for (orders.moveFirst(); !orders.eof(); orders.moveNext()) {
            UpdateOrderStatus(orders.field("ORDERID").toText(), connection);
        }
    });
}

void CCOrderProcess::UpdateOrderStatus(const std::string& orderId, Connection& connection) {
    guardLog("CCOrderProcess.UpdateOrderStatus", [&] {
        connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = 5 WHERE ORDERID = ?", {orderId});
    });
}

}  // namespace qel
