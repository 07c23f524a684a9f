/*
 * Looks up one sales parameter by NAME and answers its VALUE as text, or Null when no row matches
 * or the stored value is Null; any failure is raised with the parameter name attached.
 */
#include "host/ondrel_sales_parameter.h"

#include "host/shop_db.h"
#include "lib/guard.h"

namespace qel {

Variant OndrelSalesParameter::GetParameterValue(const std::string& name) {
    Variant value = Variant::null();
    guardRaise(
        "Ondrel.SalesParameter.GetParameterValue",
        [&] {
            const Variant stored = host::firstField(
                host::shopQuery("SELECT VALUE FROM SALESPARAMETER WHERE NAME = ?", {name}), "VALUE");
            value = stored.isNull() ? stored : Variant(stored.toText());
        },
        [&]() -> Info { return "Parameter: " + name; });
    return value;
}

}  // namespace qel
