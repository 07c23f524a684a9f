/*
 * Serves the simulated ERP over HTTP, using a pool of kServerThreads threads and two POST routes
 * that take a JSON object. The business-object route opens an ErpBusinessObject from the request's
 * bisid, backendType and interface, sets the parameters and answers with the Execute result. The
 * integration route creates one of two integration objects, optionally initialises an action,
 * calls the named operation and sends the arguments back. Every request first makes sure an
 * ErpState for the default path is kept open. Each call runs under runGuarded, which turns the
 * ERP's own refusals into 400 and any other failure into 500.
 */
#include "sim/backend/erp_http_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/erp_http_client.h"
#include "lib/guard.h"
#include "platform/failure.h"
#include "sim/backend/erp_interfaces.h"
#include "sim/backend/erp_state.h"

namespace qel::sim {

namespace {

constexpr size_t kServerThreads = 64;

// A loaded configuration for the business objects, which need one to open.
std::shared_ptr<const LoadedConfiguration> erpConfiguration() {
    // Created once on first use, under the language's rules for static initialisation, and then
    // shared by every request.
    static const auto configuration = std::make_shared<const LoadedConfiguration>();
    return configuration;
}

std::string boiAnswer(const nlohmann::json& request) {
    BisInstance bis;
    // A missing bisid is read as 0, and missing strings as empty.
    bis.BISID = request.value("bisid", 0);
    bis.BackendType = request.value("backendType", std::string());
    ErpBusinessObject boi;
    boi.Open(bis, request.value("interface", std::string()), erpConfiguration());
    // Parameters are set only when they form a JSON object; each value goes through erpVariantOf.
    if (request.contains("parameters") && request["parameters"].is_object())
        for (const auto& [name, value] : request["parameters"].items()) boi.SetParameter(name, erpVariantOf(value));
    return boi.Execute();
}

nlohmann::json integrationAnswer(const nlohmann::json& request) {
    const std::string object = request.value("object", std::string());
    std::unique_ptr<ErpIntegration> integration;
    // Only "Allocate" and "Order" are known; any other name raises InvalidCall, which answerWith
    // turns into a 400.
    if (object == "Allocate")
        integration = std::make_unique<ErpAllocateIntegration>();
    else if (object == "Order")
        integration = std::make_unique<ErpOrderIntegration>();
    else
        raiseFailure(errnum::InvalidCall, "The ERP has no integration object \"" + object + "\"");
    // The action, when present, is initialised before the operation is called, with its
    // backendType, its componentId and 0.
    if (request.contains("action") && request["action"].is_object()) {
        const nlohmann::json& action = request["action"];
        std::vector<Variant> open{Variant(action.value("backendType", std::string())),
                                  Variant(action.value("componentId", std::string())), Variant(0)};
        integration->CallByName("InitializeAction", open);
    }
    std::vector<Variant> arguments;
    if (request.contains("arguments") && request["arguments"].is_array())
        for (const auto& value : request["arguments"]) arguments.push_back(erpVariantOf(value));
    integration->CallByName(request.value("operation", std::string()), arguments);
    // After the call, the arguments are sent back in order, each converted by erpWireValue.
    nlohmann::json wire = nlohmann::json::array();
    for (const Variant& argument : arguments) wire.push_back(erpWireValue(argument));
    return {{"arguments", wire}};
}

void answerWith(httplib::Response& response, const std::function<nlohmann::json(const nlohmann::json&)>& work,
                const std::string& body) {
    // Parsing with exceptions turned off yields a discarded value for malformed input instead of
    // throwing.
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    // Valid JSON that is not an object, such as an array, is refused too.
    if (request.is_discarded() || !request.is_object()) {
        response.status = 400;
        response.set_content(nlohmann::json{{"error", "The request is not a JSON object"}}.dump(),
                             "application/json");
        return;
    }
    nlohmann::json reply;
    // On success the reply is work's result with the default status; on failure the handler sets
    // the status and an error reply. Either way the reply is written below.
    runGuarded([&] { reply = work(request); },
               [&](const ErrorState& failure) {
                   // Refusals of the ERP itself carry the numbers of a call by name; the rest is the
                   // state's trouble.
                   const bool refused = failure.Number == errnum::InvalidCall || failure.Number == errnum::ObjectRequired ||
                                        failure.Number == errnum::NoSuchMethod ||
                                        failure.Number == errnum::WrongArguments ||
                                        failure.Number == errnum::TypeMismatch;
                   // For example, an unknown integration object (InvalidCall) gives 400, and any
                   // number outside the list gives 500.
                   response.status = refused ? 400 : 500;
                   reply = {{"error", failure.Description}, {"number", failure.Number}};
               });
    response.set_content(reply.dump(), "application/json");
}

}  // namespace

// Each waiting call holds a thread (the ERP's latency): many workers with many jobs each are not
// held back by the simulator.
ErpHttpServer::ErpHttpServer() : http_(kServerThreads) {
    // Routes are installed in the constructor, so they are in place before start is called.
    install();
}

ErpHttpServer::~ErpHttpServer() {
    // Destruction stops the server, so its threads are not left answering after the object is
    // gone.
    stop();
}

void ErpHttpServer::keepOpen() {
    const std::string path = ErpState::defaultPath();
    // Requests run on many pool threads, so the map of kept states is guarded by the mutex. Each
    // path gets one ErpState on its first request, and it lives as long as the server.
    std::lock_guard lock(keepersMutex_);
    if (!keepers_.count(path)) keepers_.emplace(path, std::make_unique<ErpState>(path));
}

void ErpHttpServer::install() {
    // Each call opens the state anew, so that a latency set while the server runs counts.
    http_.routes().Post(kErpBoiPath, [this](const httplib::Request& request, httplib::Response& response) {
        // The count goes up before the body is parsed, so rejected requests are counted too.
        ++requests_;
        keepOpen();
        // The business object's result is sent as {"answer": ...}.
        answerWith(
            response, [](const nlohmann::json& call) { return nlohmann::json{{"answer", boiAnswer(call)}}; },
            request.body);
    });
    http_.routes().Post(kErpIntegrationPath, [this](const httplib::Request& request, httplib::Response& response) {
        ++requests_;
        keepOpen();
        answerWith(response, integrationAnswer, request.body);
    });
}

bool ErpHttpServer::start(const std::string& address, int port, std::string& error) {
    // On failure, the reason is passed back through error.
    return http_.start(address, port, error);
}

void ErpHttpServer::stop() {
    http_.stop();
}

}  // namespace qel::sim
