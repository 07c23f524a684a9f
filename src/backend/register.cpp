#include "backend/register.h"

#include "backend/cc_order_status.h"
#include "platform/registry.h"

namespace qel {

void registerBackendComponents() {
    registerClass<CCOrderStatus>(kCCOrderStatusProgId);
}

}  // namespace qel
