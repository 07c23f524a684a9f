// Registers QelOrderProcess.Purvex.
#pragma once

namespace qel {

void registerRequisitionComponents();

}  // namespace qel
