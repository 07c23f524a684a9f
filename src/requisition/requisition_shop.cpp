// The broker's small shared pieces: sales parameters, the connection string, collection items.
#include "requisition/requisition_shop.h"

#include "lib/guard.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"

namespace qel {

Variant RequisitionShop::getParameter(const std::string& name) {
    Variant value;
    guardRaise("Purvex.getParameter", [&] {
        value = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(name);
    });
    return value;
}

std::string RequisitionShop::ConnectionString() {
    guardRaise("Purvex.ConnectionString", [&] {
        // The string is asked for only while none is kept, so an empty answer from
        // Sls_ConnectionString is asked for again on the next call.
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

// exists is checked first, so a missing key gives a null Variant without item ever being called.
Variant RequisitionShop::GetCollectionItem(const Dictionary& collection, const std::string& key) {
    return collection.exists(key) ? collection.item(key) : Variant::null();
}

}  // namespace qel
