/*
 * Reads the shop's orders that carry a sales order number, joined with their lines, and groups the
 * rows by order. It records in the simulated ERP each order the ERP does not know yet and
 * allocates the lines the shop shows as allocated or later.
 */
#include "cli/sample_erp.h"

#include <set>
#include <string>

#include "lib/order_status.h"
#include "lib/sales.h"
#include "sim/backend/erp_state.h"

namespace qel::cli {

int teachSimulatedErpSampleOrders() {
    sim::ErpState erp;
    std::set<std::string> known;
    // These are the sales order numbers the ERP already holds lines for, so a second load records
    // nothing new.
    for (Recordset lines = erp.lines(); !lines.eof(); lines.moveNext())
        known.insert(textOrEmpty(lines.field("SALESORDERNR")));
    const Recordset rows = Sls_GetDisconnectedRecordset(
        "SELECT h.ORDERID, h.BISID, h.SALESORDERNR, l.LINENR, l.PARTNUMBER, l.LINESTATUS FROM ORDERHEADER h "
        "INNER JOIN ORDERLINE l ON l.ORDERID = h.ORDERID WHERE h.SALESORDERNR IS NOT NULL AND h.SALESORDERNR <> '' "
        "ORDER BY h.ORDERID, l.LINENR",
        Sls_ConnectionString());
    int recorded = 0;
    Recordset current = rows;
    while (!current.eof()) {
        sim::ErpSalesOrder order;
        order.webOrderId = textOrEmpty(current.field("ORDERID"));
        order.bisid = textOrEmpty(current.field("BISID"));
        order.salesOrderNr = trim(textOrEmpty(current.field("SALESORDERNR")));
        std::vector<int32_t> allocated;
        // Consumes the consecutive rows of one ORDERID; this relies on the ORDER BY keeping an
        // order's lines together.
        for (; !current.eof() && textOrEmpty(current.field("ORDERID")) == order.webOrderId; current.moveNext()) {
            const auto lineNr = static_cast<int32_t>(current.field("LINENR").toInt64());
            order.lines.push_back({lineNr, textOrEmpty(current.field("PARTNUMBER"))});
            const Variant& status = current.field("LINESTATUS");
            if (!status.isNull() && status.toInt64() >= toNumber(LineStatus::Allocated)) allocated.push_back(lineNr);
        }
        // The inner loop has already moved past this order's rows, so skipping it cannot stall the
        // outer loop.
        if (known.count(order.salesOrderNr) > 0) continue;
        erp.recordSalesOrder(order);
        for (const int32_t lineNr : allocated) erp.allocate(order.salesOrderNr, lineNr);
        ++recorded;
    }
    return recorded;
}

}  // namespace qel::cli
