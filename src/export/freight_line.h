// The freight charge of an order as one more order line, for both export forms.
#pragma once

#include "platform/db/recordset.h"

namespace qel {

// Appends the freight line to the in-memory line set (the database is not changed): ORDERID of
// the lines, LINENR after the last line (1 for an empty set), the "FreightPartNumber" and
// "Freight Unit-code" sales parameters, no request date, quantity 1, the freight total as price,
// discount amount 0; every other column Null. Failures pass on to the caller.
void appendFreightLine(double freightTotal, Recordset& lines);
// The same with the two sales parameters already read (an export run reads them once).
void appendFreightLine(double freightTotal, Recordset& lines, const Variant& partNumber,
                       const Variant& unitCode);

}  // namespace qel
