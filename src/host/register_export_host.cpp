/*
 * Registers the membership and configurator host classes under their own ProgIDs.
 */
#include "host/register.h"
#include "host/configurator.h"
#include "host/membership.h"
#include "platform/registry.h"

namespace qel {

void registerExportHostComponents() {
    registerClass<QelMembershipMembers>(kMembershipProgId);
    registerClass<LumetConfigurator>(kConfiguratorProgId);
}

}  // namespace qel
