/*
 * Makes one gateway simulator, with its ledger off, answer request bodies posted to the in-process
 * gateway host "simulator".
 */
#include "sim/gateway/register.h"

#include <memory>

#include "payment/ics_client.h"
#include "sim/gateway/gateway_simulator.h"

namespace qel {

void registerGatewaySimulator() {
    // Built once as a static, so every registration's lambda shares one simulator and its
    // remembered replies.
    static auto simulator = std::make_shared<sim::GatewaySimulator>();
    registerInProcessGateway(sim::kInProcessGatewayHost,
                             [](const std::string& body) { return simulator->answer(body); });
}

}  // namespace qel
