// Registers the simulated ERP as the shop's backend: Dravo.BusinessObjectInterface,
// FennicBackendIntegration.Allocate and FennicBackendIntegration.Order.
#pragma once

namespace qel::sim {

void registerSimulatedBackendComponents();

}  // namespace qel::sim
