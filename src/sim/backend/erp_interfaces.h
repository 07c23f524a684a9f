// The simulated ERP's business object interfaces and integration objects, answering from its
// state (sim/backend/erp_state.h):
//
// - Dravo.BusinessObjectInterface, for the "bc" and "gr" backend kinds:
//   "Allocation BOI" takes "SalesOrder" ("gr") or "OrderNumber" ("bc") and "PositionNumber" and
//   answers one RECORD with the FIELD "ErrorNumber" (0 allocated); for a line
//   the ERP does not know it answers no RECORD at all.
//   "OrderStatus BOI" takes "SalesOrder", "SOPositionNumber" and "StepNumber" and answers one
//   RECORD with the FIELDs "Success" and "ReasonCode".
// - FennicBackendIntegration.Allocate and FennicBackendIntegration.Order for the "kx" kinds:
//   InitializeAction answers error code 0 for a "kx" backend type with a component id, 99
//   otherwise; Allocate and UpdateOrderStatus answer as the ERP does.
//
// A BOI needs a loaded configuration; an unknown interface name, a missing parameter or a call
// out of order fails.
#pragma once

#include <memory>
#include <string>

#include "lib/host/backend_integration.h"
#include "lib/host/business_object.h"
#include "lib/host/selector.h"
#include "platform/dictionary.h"
#include "sim/backend/erp_state.h"

namespace qel::sim {

class ErpBusinessObject : public IBusinessObjectInterface {
public:
    void Open(const BisInstance& bis, const std::string& name,
              std::shared_ptr<const LoadedConfiguration> configuration) override;
    void SetParameter(const std::string& name, const Variant& value) override;
    std::string Execute() override;

private:
    const Variant& parameter(const std::string& name) const;

    std::string kind_;
    std::string name_;
    Dictionary parameters_;
};

// What FennicBackendIntegration.Allocate and .Order share: the action opened by InitializeAction.
class ErpIntegration : public IBackendIntegration {
public:
    Variant CallByName(const std::string& operation, std::vector<Variant>& arguments) override;

protected:
    // The object's own operation (lower-cased name); false when it has none of that name.
    virtual bool call(const std::string& operation, std::vector<Variant>& arguments) = 0;
    void requireInitialized(const std::string& operation) const;
    // The ERP's state, opened on first use and kept for the object's life.
    ErpState& erp();

private:
    bool initialized_ = false;
    std::unique_ptr<ErpState> erp_;
};

class ErpAllocateIntegration : public ErpIntegration {
protected:
    bool call(const std::string& operation, std::vector<Variant>& arguments) override;
};

class ErpOrderIntegration : public ErpIntegration {
protected:
    bool call(const std::string& operation, std::vector<Variant>& arguments) override;
};

}  // namespace qel::sim
