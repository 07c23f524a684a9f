// The by-name component: every call goes to the unit that does the job.
#include "requisition/purvex.h"

#include "lib/guard.h"

namespace qel {

// The count that AcknowledgePurvexOrders returns is dropped, and Run always answers an empty
// Variant. guardLog gets the label "Purvex.Run" and the message used when the acknowledgement pass
// fails.
Variant Purvex::Run() {
    guardLog(
        "Purvex.Run", [&] { acknowledgements_.AcknowledgePurvexOrders(); },
        []() -> Info { return "Failed to acknowledge purvex-orders"; });
    return Variant();
}

// timeoutSeconds is passed on by reference, so any value OrderRequest writes into it reaches the
// caller.
void Purvex::SendOrderRequest(const OrderForm& basket, const OrderRequestUser& user,
                              int32_t& timeoutSeconds) {
    orderRequest_.SendOrderRequest(basket, user, timeoutSeconds);
}

int32_t Purvex::AcknowledgePurvexOrders() {
    return acknowledgements_.AcknowledgePurvexOrders();
}

StepReport Purvex::acknowledge(int jobs) {
    return acknowledgements_.acknowledge(jobs);
}

// Every call goes through the one intake_ member. RequisitionBatches instead builds a fresh
// RequisitionIntake for each document.
RequisitionOutcome Purvex::ProcessRequisition(const std::string& xmlText, const RequisitionPolicy& policy) {
    return intake_.ProcessRequisition(xmlText, policy);
}

}  // namespace qel
