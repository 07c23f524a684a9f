/*
 * Builds and keeps, per BIS instance, the adapter a backend pass uses to ask whether a sales order
 * line is allocated and to report it billed. forBis selects the instance through the selector and
 * derives its kind from BackendType. A "kx" instance that has a componentid property gets an
 * IntegrationAdapter; a "bc" or "gr" instance gets a BusinessObjectAdapter; any other kind gets no
 * adapter. The integration adapter makes its two integration objects on first use and brackets
 * each call with InitializeAction and CloseAction. The business object adapter creates a BOI per
 * call and reads its XML answer. All business object adapters of one BackendAdapters share one
 * configuration slot, so the host configuration is loaded at most once for them.
 */
#include "backend/backend_adapter.h"

#include "backend/backend_kind.h"
#include "lib/sales.h"

namespace qel {

namespace {

using SharedConfiguration = std::shared_ptr<std::shared_ptr<const LoadedConfiguration>>;

// "kx": the integration objects, each action opened and closed around its call.
class IntegrationAdapter : public BackendAdapter {
public:
    // The whole BackendType text, lower-cased, goes to InitializeAction, not just the two-letter
    // kind.
    IntegrationAdapter(std::string backendType, std::string componentId)
        : backendType_(toLower(backendType)), componentId_(std::move(componentId)) {}

    // Allocate gets the order, the line and an out slot at index 2 for the error code. If
    // InitializeAction gives a nonzero code, Allocate is not called and that code is returned:
    // init code 5 gives {false, 5}; init 0 and Allocate code 0 give {true, 0}.
    AllocationReply allocate(const std::string& salesOrderNr, int32_t lineNr) override {
        // Created once and kept, so later calls in the pass reuse the same object.
        if (!allocation_) allocation_ = Sls_GetComponent<IBackendIntegration>(kBackendAllocateProgId);
        int32_t errorCode = initialize(*allocation_);
        if (errorCode == 0) {
            std::vector<Variant> allocate{salesOrderNr, lineNr, Variant(0)};
            allocation_->CallByName("Allocate", allocate);
            close(*allocation_);
            errorCode = allocate[2].toInt32();
        }
        return {errorCode == 0, errorCode};
    }

    BillingReply reportBilled(const std::string& salesOrderNr, int32_t lineNr, int16_t stepNumber,
                              int16_t freight) override {
        if (!order_) order_ = Sls_GetComponent<IBackendIntegration>(kBackendOrderProgId);
        BillingReply reply;
        // When initialisation fails, the reply is all zeros with noData false; the init code
        // itself is not passed on.
        if (initialize(*order_) != 0) return reply;
        // Slots 4 and 5 are out parameters, read back after the call as success and reason code.
        std::vector<Variant> update{salesOrderNr, lineNr, stepNumber, freight, int32_t{0}, int32_t{0}};
        order_->CallByName("UpdateOrderStatus", update);
        close(*order_);
        reply.success = update[4].toInt16();
        reply.reasonCode = update[5].toInt16();
        return reply;
    }

private:
    // Out slot 2 holds InitializeAction's result code; nonzero means the action could not start.
    int32_t initialize(IBackendIntegration& backend) {
        std::vector<Variant> init{backendType_, componentId_, Variant(int32_t{0})};
        backend.CallByName("InitializeAction", init);
        return init[2].toInt32();
    }
    static void close(IBackendIntegration& backend) {
        std::vector<Variant> none;
        backend.CallByName("CloseAction", none);
    }

    std::string backendType_;
    std::string componentId_;
    std::shared_ptr<IBackendIntegration> allocation_;
    std::shared_ptr<IBackendIntegration> order_;
};

// "bc" and "gr": a business object interface per call, on the host configuration.
class BusinessObjectAdapter : public BackendAdapter {
public:
    BusinessObjectAdapter(std::shared_ptr<BisInstance> bis, std::string kind,
                          SharedConfiguration configuration)
        : bis_(std::move(bis)), kind_(std::move(kind)), configuration_(std::move(configuration)) {}

    AllocationReply allocate(const std::string& salesOrderNr, int32_t lineNr) override {
        auto boi = bis_->CreateBOI("Allocation BOI", configuration());
        // The two kinds name the order parameter differently: "gr" uses SalesOrder, "bc" uses
        // OrderNumber.
        boi->SetParameter(kind_ == "gr" ? "SalesOrder" : "OrderNumber", salesOrderNr);
        boi->SetParameter("PositionNumber", lineNr);
        const BackendAnswer answer(boi->Execute());
        AllocationReply reply;
        // Without any RECORD the line counts as not allocated. errorCode is never set on this
        // path, so it stays 0.
        if (answer.hasRecord()) {
            const auto number = answer.text("//RECORD[1]/FIELD[@NAME='ErrorNumber']");
            reply.allocated = Variant(number.value_or("")).toInt16() <= 0;
        }
        return reply;
    }

    // Freight is not passed to the interface for these kinds.
    BillingReply reportBilled(const std::string& salesOrderNr, int32_t lineNr, int16_t stepNumber,
                              int16_t /*freight*/) override {
        auto boi = bis_->CreateBOI("OrderStatus BOI", configuration());
        boi->SetParameter("SalesOrder", salesOrderNr);
        boi->SetParameter("SOPositionNumber", lineNr);
        boi->SetParameter("StepNumber", stepNumber);
        const BackendAnswer answer(boi->Execute());
        const auto successText = answer.text("//RECORD/FIELD[@NAME=\"Success\"]");
        const auto reasonText = answer.text("//RECORD/FIELD[@NAME=\"ReasonCode\"]");
        BillingReply reply;
        // If either field is missing, the reply is zeros flagged noData, so the pass can tell this
        // apart from a real zero answer.
        if (!successText || !reasonText) {
            reply.noData = true;
            return reply;
        }
        reply.success = Variant(*successText).toInt16();
        reply.reasonCode = Variant(*reasonText).toInt16();
        return reply;
    }

private:
    // The first adapter that needs the configuration loads it into the shared slot; later calls
    // reuse it. The load raises when there is no Ondrel instance.
    std::shared_ptr<const LoadedConfiguration> configuration() {
        if (!*configuration_) *configuration_ = loadHostConfiguration();
        return *configuration_;
    }

    std::shared_ptr<BisInstance> bis_;
    std::string kind_;
    SharedConfiguration configuration_;
};

}  // namespace

// The selector is fetched once per BackendAdapters; the configuration slot starts empty.
BackendAdapters::BackendAdapters()
    : selector_(Sls_GetComponent<ISelector>(kSelectorProgId)),
      configuration_(std::make_shared<std::shared_ptr<const LoadedConfiguration>>()) {}

// Memoised by bisid: a second call returns the stored entry without asking the selector again.
// std::map nodes do not move, so the returned reference stays valid while more instances are
// added.
BackendOfBis& BackendAdapters::forBis(int32_t bisid) {
    auto found = backends_.find(bisid);
    if (found != backends_.end()) return found->second;
    BackendOfBis backend;
    backend.bis = selector_->SelectBackend(bisid);
    backend.kind = backendKindOf(backend.bis->BackendType);
    if (backend.kind == "kx") {
        // bisProperty gives "" both when the property is absent and when it is empty; either case
        // marks the component id as missing.
        const std::string componentId = bisProperty(*backend.bis, "componentid");
        if (componentId.empty())
            backend.missingComponentId = true;
        else
            backend.adapter = std::make_unique<IntegrationAdapter>(backend.bis->BackendType, componentId);
    } else if (backend.kind == "bc" || backend.kind == "gr") {
        backend.adapter = std::make_unique<BusinessObjectAdapter>(backend.bis, backend.kind, configuration_);
    }
    return backends_.emplace(bisid, std::move(backend)).first->second;
}

}  // namespace qel
