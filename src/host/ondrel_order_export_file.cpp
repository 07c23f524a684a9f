#include "host/ondrel_order_export_file.h"

#include "host/shop_db.h"
#include "lib/guard.h"

namespace qel {

Recordset OndrelOrderExportFile::GetAllInstances() {
    Recordset instances;
    guardRaise("Ondrel.OrderExportFile.GetAllInstances", [&] {
        instances = host::shopQuery(
            "SELECT FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, CONFIRMATIONMESSAGETYPE, "
            "USEEDISEMAPHORE, "
            "EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP, SYSTEM, SYSTEMPORT, PROXYSERVER, PROXYPORT, "
            "LOGIN, "
            "PASSWORD, BISID FROM ORDEREXPORTFILE "
            "ORDER BY CASE WHEN BISID IS NULL THEN 1 ELSE 0 END, BISID");
    });
    return instances;
}

}  // namespace qel
