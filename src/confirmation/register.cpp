/*
 * Registers the WebOrderConfirmation class in the platform registry under its ProgID constant.
 */
#include "confirmation/register.h"

#include "confirmation/web_order_confirmation.h"
#include "platform/registry.h"

namespace qel {

void registerConfirmationComponents() {
    registerClass<WebOrderConfirmation>(kWebOrderConfirmationProgId);
}

}  // namespace qel
