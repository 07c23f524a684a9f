// The sample shop starts with orders the backend already confirmed (they carry a sales order
// number, their lines allocated). The simulated ERP learns those sales orders when the sample is
// loaded, so that the backend status pass finds their lines like those of any order it created
// itself.
#pragma once

namespace qel::cli {

// Records every order of the shop that carries a sales order number and that the simulated ERP
// does not know yet, its lines at status 1 or later as allocated. Returns how many it recorded.
int teachSimulatedErpSampleOrders();

}  // namespace qel::cli
