// The backend ERP's components as the shop creates them by name, each forwarding its calls over
// HTTP to the ERP (host/erp_http_client.h holds the wire and the ERP address):
//
// - Dravo.BusinessObjectInterface (ErpHttpBusinessObject): Open keeps the BIS instance and the
//   interface name, SetParameter the parameters; Execute sends them in one call and gives the
//   ERP's XML answer.
// - FennicBackendIntegration.Allocate and .Order (ErpHttpIntegration): every operation goes to
//   the ERP with its arguments and comes back with the by-reference ones filled in. The ERP
//   keeps no session: InitializeAction's answer opens the action here and each later call
//   carries it; an action the ERP accepted once is not asked again for the object's life, and
//   CloseAction only ends it here.
//
// The ERP address is read on the object's first call and kept for its life; failures are raised
// (see ErpHttpClient).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/erp_http_client.h"
#include "lib/host/backend_integration.h"
#include "lib/host/business_object.h"
#include "lib/host/selector.h"
#include "platform/dictionary.h"

namespace qel {

class ErpHttpBusinessObject : public IBusinessObjectInterface {
public:
    void Open(const BisInstance& bis, const std::string& name,
              std::shared_ptr<const LoadedConfiguration> configuration) override;
    void SetParameter(const std::string& name, const Variant& value) override;
    std::string Execute() override;

private:
    int32_t bisid_ = 0;
    std::string backendType_;
    std::string name_;
    nlohmann::json parameters_ = nlohmann::json::object();
    std::unique_ptr<ErpHttpClient> client_;
};

class ErpHttpIntegration : public IBackendIntegration {
public:
    explicit ErpHttpIntegration(std::string object) : object_(std::move(object)) {}
    Variant CallByName(const std::string& operation, std::vector<Variant>& arguments) override;

private:
    nlohmann::json send(const std::string& operation, std::vector<Variant>& arguments, const nlohmann::json& action);

    std::string object_;  // "Allocate" or "Order"
    std::unique_ptr<ErpHttpClient> client_;
    std::optional<nlohmann::json> action_;    // the open action
    std::optional<nlohmann::json> accepted_;  // the action the ERP accepted last, with error code 0
};

class ErpHttpAllocateIntegration : public ErpHttpIntegration {
public:
    ErpHttpAllocateIntegration() : ErpHttpIntegration("Allocate") {}
};

class ErpHttpOrderIntegration : public ErpHttpIntegration {
public:
    ErpHttpOrderIntegration() : ErpHttpIntegration("Order") {}
};

// Registers the three under their ProgIDs.
void registerErpHttpComponents();

}  // namespace qel
