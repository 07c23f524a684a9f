// Registers QelOrderProcess.CCAllocation and QelOrderProcess.CCOrderStatus.
#pragma once

namespace qel {

void registerBackendComponents();

}  // namespace qel
