/*
 * Appends freight as one more order line: the one-argument form reads the two sales parameters and
 * passes them on, and the four-argument form adds the row, taking ORDERID from the set and
 * numbering it after its last row.
 */
#include "export/freight_line.h"

#include "lib/host/sales_parameter.h"
#include "lib/sales.h"

namespace qel {

void appendFreightLine(double freightTotal, Recordset& lines) {
    auto parameters = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId);
    const Variant partNumber = parameters->GetParameterValue("FreightPartNumber");
    const Variant unitCode = parameters->GetParameterValue("Freight Unit-code");
    appendFreightLine(freightTotal, lines, partNumber, unitCode);
}

void appendFreightLine(double freightTotal, Recordset& lines, const Variant& partNumber,
                       const Variant& unitCode) {
    // A cursor past either end is brought back to the first row before ORDERID is read from the
    // current row.
    if (lines.eof() || lines.bof()) lines.moveFirst();
    const Variant orderId = lines.isEmpty() ? Variant::null() : lines.field("ORDERID");
    int64_t lineNumber = 1;
    if (!lines.isEmpty()) {
        lines.moveLast();
        lineNumber = lines.field("LINENR").toInt64() + 1;
    }

    // The new row starts Null in every column; only the columns set below get values.
    lines.addRow(std::vector<Variant>(lines.columns().size(), Variant::null()));
    lines.setField("ORDERID", orderId);
    lines.setField("LINENR", Variant(static_cast<long long>(lineNumber)));
    lines.setField("PARTNUMBER", partNumber);
    lines.setField("UNITCODE", unitCode);
    lines.setField("REQUESTDATE", Variant::null());
    lines.setField("QUANTITY", Variant(1));
    lines.setField("PRICE", Variant(freightTotal));
    lines.setField("DISCOUNTAMOUNT", Variant(0));
}

}  // namespace qel
