// Ondrel.OrderExportFile: the export-file definitions (table ORDEREXPORTFILE).
#pragma once

#include "platform/db/recordset.h"
#include "platform/registry.h"

namespace qel {

inline constexpr const char* kOrderExportFileProgId = "Ondrel.OrderExportFile";

class IOrderExportFile : public Component {
public:
    // Every export-file instance with the columns FILENAME, EXPORTMESSAGETYPE,
    // CONFIRMATIONFILENAME, CONFIRMATIONMESSAGETYPE, USEEDISEMAPHORE, EDIFIELDSEPARATOR,
    // EDIESCAPESEPARATOR, USEFTP, SYSTEM, SYSTEMPORT, PROXYSERVER, PROXYPORT, LOGIN, PASSWORD,
    // BISID, ordered by BISID.
    virtual Recordset GetAllInstances() = 0;
};

}  // namespace qel
