/*
 * Makes Purvex creatable by name under kPurvexProgId through the platform registry.
 */
#include "requisition/register.h"

#include "platform/registry.h"
#include "requisition/purvex.h"

namespace qel {

void registerRequisitionComponents() {
    registerClass<Purvex>(kPurvexProgId);
}

}  // namespace qel
