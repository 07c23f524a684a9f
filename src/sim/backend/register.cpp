/*
 * Registers the simulated ERP's business object, allocation and order classes, each under its own
 * prog id constant.
 */
#include "sim/backend/register.h"

#include "sim/backend/erp_interfaces.h"

namespace qel::sim {

void registerSimulatedBackendComponents() {
    registerClass<ErpBusinessObject>(kBusinessObjectInterfaceProgId);
    registerClass<ErpAllocateIntegration>(kBackendAllocateProgId);
    registerClass<ErpOrderIntegration>(kBackendOrderProgId);
}

}  // namespace qel::sim
