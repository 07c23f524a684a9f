/*
 * Turns the host's business-object and integration calls into ErpState::allocate and
 * ErpState::updateOrderStatus calls. ErpBusinessObject is used in three steps: Open checks the
 * interface name and remembers the backend kind, SetParameter collects named values, and Execute
 * opens a fresh ErpState and renders the answer as a RESULT/RECORD/FIELD XML string.
 * ErpIntegration::CallByName handles InitializeAction and CloseAction itself and passes every
 * other lower-cased operation to the subclass's call(). call() requires a prior successful
 * InitializeAction and writes its answers back into the caller's argument vector. The
 * integration's ErpState is opened on first use and reused for every later call on that object.
 */
#include "sim/backend/erp_interfaces.h"

#include <pugixml.hpp>
#include <sstream>

#include "platform/failure.h"
#include "sim/backend/erp_state.h"

namespace qel::sim {

namespace {

// These are the only interface names Open accepts; the match is exact and case-sensitive.
constexpr const char* kAllocationBoi = "Allocation BOI";
constexpr const char* kOrderStatusBoi = "OrderStatus BOI";

// <RESULT><RECORD><FIELD NAME="...">value</FIELD>...</RECORD></RESULT>; no RECORD without fields.
std::string answer(const std::vector<std::pair<std::string, std::string>>& fields) {
    pugi::xml_document document;
    pugi::xml_node result = document.append_child("RESULT");
    // An empty field list renders as <RESULT/>, which is how Execute reports a line the ERP does
    // not know.
    if (!fields.empty()) {
        pugi::xml_node record = result.append_child("RECORD");
        for (const auto& [name, value] : fields) {
            pugi::xml_node field = record.append_child("FIELD");
            field.append_attribute("NAME") = name.c_str();
            field.text() = value.c_str();
        }
    }
    std::ostringstream out;
    // Raw output with no declaration, so {{"ErrorNumber","0"}} becomes <RESULT><RECORD><FIELD
    // NAME="ErrorNumber">0</FIELD></RECORD></RESULT> with no whitespace.
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

// Takes the first two characters, lower-cases them, then trims them, so "KX..." gives "kx"; a
// one-character or empty type gives a shorter result.
std::string backendKind(const std::string& backendType) {
    return trim(toLower(backendType.substr(0, 2)));
}

}  // namespace

void ErpBusinessObject::Open(const BisInstance& bis, const std::string& name,
                             std::shared_ptr<const LoadedConfiguration> configuration) {
    if (!configuration)
        raiseFailure(errnum::ObjectRequired,
                     "The business object interface " + name + " needs a loaded configuration");
    // name_ is assigned only after both checks pass, so a failed Open leaves the object unopened
    // and SetParameter and Execute keep refusing.
    if (name != kAllocationBoi && name != kOrderStatusBoi)
        raiseFailure(errnum::InvalidCall,
                     "BIS " + std::to_string(bis.BISID) + " has no business object interface '" + name + "'");
    // kind_ only decides which parameter names the sales order in Execute.
    kind_ = backendKind(bis.BackendType);
    name_ = name;
}

void ErpBusinessObject::SetParameter(const std::string& name, const Variant& value) {
    if (name_.empty()) raiseFailure(errnum::ObjectRequired, "The business object interface is not open");
    parameters_.set(name, value);
}

const Variant& ErpBusinessObject::parameter(const std::string& name) const {
    if (!parameters_.exists(name))
        raiseFailure(errnum::InvalidCall, "The parameter " + name + " of " + name_ + " is not set");
    return parameters_.item(name);
}

std::string ErpBusinessObject::Execute() {
    if (name_.empty()) raiseFailure(errnum::ObjectRequired, "The business object interface is not open");
    ErpState erp;
    if (name_ == kAllocationBoi) {
        // A "bc" backend passes the order as OrderNumber and every other kind as SalesOrder; a
        // missing parameter raises InvalidCall through parameter().
        const std::string salesOrder = trim(parameter(kind_ == "bc" ? "OrderNumber" : "SalesOrder").toText());
        const int32_t code = erp.allocate(salesOrder, parameter("PositionNumber").toInt32());
        // Every code except 2 is reported in ErrorNumber; for example, 1 renders as ErrorNumber
        // "1".
        if (code == 2) return answer({});  // the backend does not know the line
        return answer({{"ErrorNumber", std::to_string(code)}});
    }
    const ErpStatusAnswer status =
        erp.updateOrderStatus(trim(parameter("SalesOrder").toText()), parameter("SOPositionNumber").toInt32(),
                              parameter("StepNumber").toInt32());
    return answer(
        {{"Success", std::to_string(status.success)}, {"ReasonCode", std::to_string(status.reasonCode)}});
}

Variant ErpIntegration::CallByName(const std::string& operation, std::vector<Variant>& arguments) {
    // Operation names match case-insensitively, but error messages quote the name as the caller
    // spelled it.
    const std::string name = toLower(operation);
    if (name == "initializeaction") {
        requireArguments(operation, arguments, 3);
        // The action is known only when the backend kind starts with "kx" and the component id in
        // arguments[1] is not blank; a failed InitializeAction also clears an earlier successful
        // one.
        const bool known =
            backendKind(arguments[0].toText()).rfind("kx", 0) == 0 && !trim(arguments[1].toText()).empty();
        initialized_ = known;
        arguments[2] = Variant(known ? 0 : 99);
        return Variant();
    }
    if (name == "closeaction") {
        requireArguments(operation, arguments, 0);
        // Only the flag is reset; the opened ErpState stays, and Allocate or UpdateOrderStatus
        // fail until InitializeAction succeeds again.
        initialized_ = false;
        return Variant();
    }
    if (!call(name, arguments)) raiseNoSuchOperation(operation);
    return Variant();
}

ErpState& ErpIntegration::erp() {
    // The ErpState is kept for the object's life, so its cached latency is read from the database
    // only once.
    if (!erp_) erp_ = std::make_unique<ErpState>();
    return *erp_;
}

void ErpIntegration::requireInitialized(const std::string& operation) const {
    if (!initialized_) raiseFailure(errnum::InvalidCall, operation + " called before InitializeAction");
}

bool ErpAllocateIntegration::call(const std::string& operation, std::vector<Variant>& arguments) {
    if (operation != "allocate") return false;
    requireArguments("Allocate", arguments, 3);
    requireInitialized("Allocate");
    // arguments[2] is the out-parameter that receives allocate's error code.
    arguments[2] = Variant(erp().allocate(trim(arguments[0].toText()), arguments[1].toInt32()));
    return true;
}

bool ErpOrderIntegration::call(const std::string& operation, std::vector<Variant>& arguments) {
    if (operation != "updateorderstatus") return false;
    // arguments[3] is required but left untouched; arguments[4] and [5] receive Success and
    // ReasonCode.
    requireArguments("UpdateOrderStatus", arguments, 6);
    requireInitialized("UpdateOrderStatus");
    const ErpStatusAnswer status =
        erp().updateOrderStatus(trim(arguments[0].toText()), arguments[1].toInt32(), arguments[2].toInt32());
    arguments[4] = Variant(int{status.success});
    arguments[5] = Variant(int{status.reasonCode});
    return true;
}

}  // namespace qel::sim
