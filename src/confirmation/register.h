// Registers QelOrderProcess.WebOrderConfirmation.
#pragma once

namespace qel {

void registerConfirmationComponents();

}  // namespace qel
