// Purvex (ProgID "QelOrderProcess.Purvex"): the requisition broker between the shop and the
// buying organisations, the component the host creates by name. Each job lives in a unit of
// its own, and Purvex hands every call to it:
//
// - ProcessRequisition: RequisitionIntake (requisition_intake.h), requisitions in, web orders out.
// - AcknowledgePurvexOrders (and Run, from the processing cycle): Acknowledgements
//   (acknowledgements.h), one acknowledgement list per acknowledgement URL.
// - SendOrderRequest: OrderRequest (order_request.h), a basket posted as an order request.
//
// The posts go through FormPoster (form_post.h); what the units ask of the shop alike is in
// RequisitionShop (requisition_shop.h).
#pragma once

#include <cstdint>
#include <string>

#include "lib/order_process_classes.h"
#include "orders/step_report.h"
#include "platform/variant.h"
#include "requisition/acknowledgements.h"
#include "requisition/order_request.h"
#include "requisition/purvex_errors.h"
#include "requisition/requisition_intake.h"

namespace qel {

class Purvex : public PurvexOperations {
public:
    // Acknowledges confirmed requisition orders; a failure is logged, never raised.
    Variant Run() override;
    // Posts the order form as an order request to its business partner's order request URL.
    void SendOrderRequest(const OrderForm& basket, const OrderRequestUser& user,
                          int32_t& timeoutSeconds);
    // The number of orders moved to status 3; raises when a list could not be posted.
    int32_t AcknowledgePurvexOrders();
    // The same with up to `jobs` lists posted at a time; failures are logged and reported.
    StepReport acknowledge(int jobs);
    // Raises on a document-level failure (see RequisitionIntake); refused requisitions are
    // reported in the outcome.
    RequisitionOutcome ProcessRequisition(const std::string& xmlText, const RequisitionPolicy& policy = {});

private:
    RequisitionIntake intake_;
    Acknowledgements acknowledgements_;
    OrderRequest orderRequest_;
};

}  // namespace qel
