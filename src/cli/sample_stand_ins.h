// The two simulators the sample shop still reaches inside qelorder, registered here and nowhere
// else in the product: the simulated ERP's business object interfaces and integration objects
// (this build has no adapter for a real ERP) and the in-process card gateway of the server host
// "simulator". `doctor` shows each with ⚠ on the sample shop and fails any other shop that uses
// them (cli/simulator_check.h). The other simulators run only in qelorder-sim.
#pragma once

namespace qel::cli {

void registerSampleShopStandIns();

}  // namespace qel::cli
