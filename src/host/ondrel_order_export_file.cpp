#include "host/ondrel_order_export_file.h"

#include "host/export_secrets.h"
#include "host/home.h"
#include "host/shop_db.h"
#include "host/shop_setup.h"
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
        // Local file paths may be stored relative to the home, so that a copied home works on its
        // own folders; paths on an FTP server stay as they are.
        // An FTP password kept in the home's secrets file (qelorder bis) fills an empty PASSWORD.
        const std::string home = homeFolder();
        const std::map<int64_t, std::string> secrets = readExportSecrets(home + "/config");
        for (; !instances.eof(); instances.moveNext()) {
            if (toLower(trim(textOrEmpty(instances.field("USEFTP")))) == "true") {
                const Variant& bisid = instances.field("BISID");
                if (bisid.isNull() || !textOrEmpty(instances.field("PASSWORD")).empty()) continue;
                int64_t id = 0;
                if (!runGuarded([&] { id = bisid.toInt64(); }, [](const ErrorState&) {})) continue;
                if (const auto found = secrets.find(id); found != secrets.end())
                    instances.setField("PASSWORD", Variant(found->second));
                continue;
            }
            for (const char* column : {"FILENAME", "CONFIRMATIONFILENAME"}) {
                const Variant& stored = instances.field(column);
                if (stored.isNull() || stored.isEmpty()) continue;
                const std::string path = trim(stored.toText());
                const std::string resolved = resolvedHomePath(home, path);
                if (resolved != path) instances.setField(column, Variant(resolved));
            }
        }
        if (!instances.isEmpty()) instances.moveFirst();
    });
    return instances;
}

}  // namespace qel
