#include "host/configurator.h"

#include "host/shop_db.h"
#include "lib/guard.h"

namespace qel {

// The configuration's text does not depend on the order line it is used on; order id and line
// number only name the line in a failure.
std::string LumetConfigurator::GetEDIText(const Variant& configId, const std::string& orderId,
                                          const std::string& lineNr) {
    std::string text;
    guardRaise(
        "Lumet.Configurator.GetEDIText",
        [&] {
            const std::string id = trim(configId.toText());
            const Recordset rows =
                host::shopQuery("SELECT EDITEXT FROM PRODUCTCONFIGURATION WHERE CONFIGID = ?", {Variant(id)});
            if (rows.isEmpty())
                raiseFailure(errnum::ItemNotFound, "Unknown product configuration '" + id + "'");
            const Variant& stored = rows.field("EDITEXT");
            text = stored.isNull() ? std::string() : stored.toText();
        },
        [&]() -> Info { return "Order " + orderId + ", line " + lineNr; });
    return text;
}

}  // namespace qel
