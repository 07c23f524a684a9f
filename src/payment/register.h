// Registers QelOrderProcess.CCPayment.
#pragma once

namespace qel {

void registerPaymentComponents();

}  // namespace qel
