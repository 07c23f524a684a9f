/*
 * Registers WebOrderExport under its ProgId with the component registry.
 */
#include "export/register.h"
#include "export/web_order_export.h"
#include "platform/registry.h"

namespace qel {

void registerExportComponents() {
    registerClass<WebOrderExport>(kWebOrderExportProgId);
}

}  // namespace qel
