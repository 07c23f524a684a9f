// Registers QelOrderProcess.WebOrderExport.
#pragma once

namespace qel {

void registerExportComponents();

}  // namespace qel
