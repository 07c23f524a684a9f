#include "payment/register.h"

#include "payment/cc_payment.h"
#include "platform/registry.h"

namespace qel {

void registerPaymentComponents() {
    registerClass<CCPayment>(kCCPaymentProgId);
}

}  // namespace qel
