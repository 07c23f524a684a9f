/*
 * Makes the allocation pass and the status pass available by their prog ids through the platform
 * registry.
 */
#include "backend/register.h"

#include "backend/cc_allocation.h"
#include "backend/cc_order_status.h"
#include "platform/registry.h"

namespace qel {

void registerBackendComponents() {
    registerClass<CCAllocation>(kCCAllocationProgId);
    registerClass<CCOrderStatus>(kCCOrderStatusProgId);
}

}  // namespace qel
