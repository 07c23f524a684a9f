// Registers QelOrderProcess.CCOrderProcess.
#pragma once

namespace qel {

void registerOrderProcessComponents();

}  // namespace qel
