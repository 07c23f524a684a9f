// Registers the gateway simulator as the in-process gateway of the server host "simulator".
#pragma once

namespace qel {

void registerGatewaySimulator();

}  // namespace qel
