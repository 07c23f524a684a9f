/*
 * Implements the ERP's business object interface and integration objects by forwarding their calls
 * through an ErpHttpClient created on first use. The business object must be opened before
 * anything else. SetParameter gathers values into a JSON object, and Execute sends it to /boi and
 * returns the answer text. The integration object sends each operation's arguments to /integration
 * and writes the ERP's returned values back into the caller's vector. InitializeAction and
 * CloseAction are handled here to track the open action, which later calls carry, and the last
 * action the ERP accepted.
 */
#include "host/erp_http_components.h"

#include "platform/failure.h"

namespace qel {

namespace {

// The client is made on first use, so the sales parameter is read once per object; a later change
// of address is not seen by that object.
std::unique_ptr<ErpHttpClient>& connected(std::unique_ptr<ErpHttpClient>& client) {
    if (!client) client = std::make_unique<ErpHttpClient>(configuredErpAddress());
    return client;
}

}  // namespace

void ErpHttpBusinessObject::Open(const BisInstance& bis, const std::string& name,
                                 std::shared_ptr<const LoadedConfiguration> configuration) {
    // The configuration only has to be present; nothing from it goes into the request.
    if (!configuration)
        raiseFailure(errnum::ObjectRequired,
                     "The business object interface " + name + " needs a loaded configuration");
    bisid_ = bis.BISID;
    backendType_ = bis.BackendType;
    name_ = name;
    // Reopening clears earlier parameters, so each Open starts with an empty set.
    parameters_ = nlohmann::json::object();
}

void ErpHttpBusinessObject::SetParameter(const std::string& name, const Variant& value) {
    // An empty name_ marks an object that was never opened. Open with an empty name therefore
    // leaves it looking unopened.
    if (name_.empty()) raiseFailure(errnum::ObjectRequired, "The business object interface is not open");
    // Setting the same name again replaces the earlier value.
    parameters_[name] = erpWireValue(value);
}

std::string ErpHttpBusinessObject::Execute() {
    if (name_.empty()) raiseFailure(errnum::ObjectRequired, "The business object interface is not open");
    const nlohmann::json request = {
        {"bisid", bisid_}, {"backendType", backendType_}, {"interface", name_}, {"parameters", parameters_}};
    const nlohmann::json reply = connected(client_)->call(kErpBoiPath, request);
    if (!reply.contains("answer") || !reply["answer"].is_string())
        raiseFailure(errnum::Unspecified, "The backend ERP at " + hostAndPortOf(client_->address()) +
                                              " answered " + name_ + " without its answer");
    return reply["answer"].get<std::string>();
}

nlohmann::json ErpHttpIntegration::send(const std::string& operation, std::vector<Variant>& arguments,
                                        const nlohmann::json& action) {
    nlohmann::json wire = nlohmann::json::array();
    for (const Variant& argument : arguments) wire.push_back(erpWireValue(argument));
    nlohmann::json request = {{"object", object_}, {"operation", operation}, {"arguments", wire}};
    if (!action.is_null()) request["action"] = action;
    const nlohmann::json reply = connected(client_)->call(kErpIntegrationPath, request);
    // The reply must hold exactly as many arguments as were sent, so each one can be written back
    // by position.
    if (!reply.contains("arguments") || !reply["arguments"].is_array() ||
        reply["arguments"].size() != arguments.size())
        raiseFailure(errnum::Unspecified, "The backend ERP at " + hostAndPortOf(client_->address()) +
                                              " answered " + operation + " without its arguments");
    // Every argument is overwritten with the ERP's value, including those the caller passed by
    // value.
    for (size_t k = 0; k < arguments.size(); ++k) arguments[k] = erpVariantOf(reply["arguments"][k]);
    return reply;
}

Variant ErpHttpIntegration::CallByName(const std::string& operation, std::vector<Variant>& arguments) {
    // The name is lowercased, so "InitializeAction" and "initializeaction" both match.
    const std::string name = toLower(operation);
    if (name == "initializeaction") {
        requireArguments(operation, arguments, 3);
        const nlohmann::json action = {{"backendType", arguments[0].toText()},
                                       {"componentId", arguments[1].toText()}};
        // An action the ERP already accepted is answered here with error code 0. Opening the same
        // backend type and component twice therefore sends only one request.
        if (accepted_ && *accepted_ == action) {
            arguments[2] = Variant(0);
        } else {
            // This is sent without an action, since none is open yet. arguments[2] then holds the
            // ERP's error code.
            send(operation, arguments, nullptr);
            // Only a zero code records the action as accepted, so a refused action is asked again
            // the next time.
            accepted_.reset();
            if (arguments[2].toInt32() == 0) accepted_ = action;
        }
        action_.reset();
        // A nonzero code leaves no open action, so later calls go without one.
        if (arguments[2].toInt32() == 0) action_ = action;
        return Variant();
    }
    if (name == "closeaction") {
        requireArguments(operation, arguments, 0);
        action_.reset();
        return Variant();
    }
    // Every other operation, unknown names included, goes to the ERP. The open action is attached
    // when there is one; a null action is left out of the request by send.
    send(operation, arguments, action_ ? *action_ : nlohmann::json(nullptr));
    return Variant();
}

void registerErpHttpComponents() {
    registerClass<ErpHttpBusinessObject>(kBusinessObjectInterfaceProgId);
    registerClass<ErpHttpAllocateIntegration>(kBackendAllocateProgId);
    registerClass<ErpHttpOrderIntegration>(kBackendOrderProgId);
}

}  // namespace qel
