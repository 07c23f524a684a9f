/*
 * Registers the simulated backend's components, then the in-process card gateway simulator.
 */
#include "cli/sample_stand_ins.h"

#include "sim/backend/register.h"
#include "sim/gateway/register.h"

namespace qel::cli {

void registerSampleShopStandIns() {
    sim::registerSimulatedBackendComponents();
    registerGatewaySimulator();
}

}  // namespace qel::cli
