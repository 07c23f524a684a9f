/*
 * Runs an HTTP listener that takes requisition documents on POST /requisitions, passes each to the
 * Purvex intake and answers in JSON. start() checks the token rule, sets the size limit, route and
 * error handler, binds, then runs the listen loop on a thread held in Impl. stop() and the
 * destructor end that loop and join the thread.
 */
#include "cli/requisition_server.h"

#include <httplib.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/failure.h"
#include "requisition/purvex.h"

namespace qel::cli {
namespace {

// Compares without stopping at the first difference, so the time taken tells nothing.
bool sameSecret(const std::string& given, const std::string& expected) {
    // A length mismatch starts the difference at 1, and OR can never clear it; for example,
    // "Bearer x" against "Bearer abc" fails on length alone. The modulo keeps the index inside
    // expected when given is longer, and the max with 1 avoids dividing by zero.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference |=
            static_cast<unsigned char>(given[i] ^ expected[i % std::max<size_t>(expected.size(), 1)]);
    return difference == 0;
}

void answerJson(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(2) + "\n", "application/json");
}

nlohmann::json outcomeJson(const RequisitionOutcome& outcome) {
    nlohmann::json orders = nlohmann::json::array(), refused = nlohmann::json::array();
    for (const auto& accepted : outcome.accepted)
        orders.push_back({{"requisition", accepted.requisitionId}, {"order", accepted.orderId}});
    for (const auto& refusal : outcome.refused)
        refused.push_back({{"requisition", refusal.requisitionId},
                           {"reason", refusal.reason},
                           {"duplicate", refusal.duplicate}});
    return {{"orders", orders}, {"refused", refused}};
}

void handleRequisitions(const httplib::Request& request, httplib::Response& response,
                        const std::string& token) {
    // The token is checked before the body is looked at, so a request without it never reaches the
    // intake. An empty token turns the check off.
    if (!token.empty() && !sameSecret(request.get_header_value("Authorization"), "Bearer " + token)) {
        response.set_header("WWW-Authenticate", "Bearer");
        answerJson(response, 401, {{"error", "a valid bearer token is required"}});
        return;
    }
    std::string document;
    const std::string type = request.get_header_value("Content-Type");
    // rfind at position 0 is a prefix test, so a form type followed by parameters such as ";
    // charset=UTF-8" still counts as a form. Any other type, or none, takes the body as the
    // document.
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
        if (!request.has_param("XMLINPUT")) {
            answerJson(response, 400, {{"error", "the form has no XMLINPUT field"}});
            return;
        }
        document = request.get_param_value("XMLINPUT");
    } else {
        document = request.body;
    }
    RequisitionOutcome outcome;
    const bool processed =
        runGuarded([&] { outcome = Purvex().ProcessRequisition(document); },
                   [&](const ErrorState& failure) {
                       // Only a document that is not XML or holds no requisitions is answered with
                       // 400; any other failure gets 500.
                       const bool refused = failure.Number == purvexXMLDomFailure ||
                                            failure.Number == purvexNoRequisitionsFound;
                       answerJson(response, refused ? 400 : 500,
                                  {{"error", requisitionFailureReason(failure.Description)}});
                   });
    // Requisitions refused one by one still get 200, listed under refused.
    if (processed) answerJson(response, 200, outcomeJson(outcome));
}

}  // namespace

struct RequisitionServer::Impl {
    RequisitionServerOptions options;
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

RequisitionServer::RequisitionServer(RequisitionServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

RequisitionServer::~RequisitionServer() {
    stop();
}

void RequisitionServer::start() {
    const RequisitionServerOptions& options = impl_->options;
    if (options.token.empty() && !isLoopbackHost(options.host))
        raiseFailure(errnum::InvalidCall, "refusing to serve on " + options.host +
                                              " without a token: set QEL_SERVE_TOKEN, or bind to 127.0.0.1");
    httplib::Server& server = impl_->server;
    server.set_payload_max_length(options.maxBytes);
    const std::string token = options.token;
    server.Post("/requisitions", [token](const httplib::Request& request, httplib::Response& response) {
        handleRequisitions(request, response, token);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // A body already set, such as the 400 and 401 answers above, is kept; only empty error
        // answers get a JSON message.
        if (!response.body.empty()) return;
        const char* what = response.status == 413   ? "the document is larger than the server accepts"
                           : response.status == 404 ? "no such endpoint: POST /requisitions"
                                                    : "request refused";
        answerJson(response, response.status, {{"error", what}});
    });
    // bind_to_any_port returns the port it chose, while bind_to_port only reports success. The
    // requested port is therefore kept on success, and -1 marks failure.
    impl_->port = options.port == 0 ? server.bind_to_any_port(options.host)
                                    : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (impl_->port <= 0)
        raiseFailure(errnum::PermissionDenied, "cannot listen on " + options.host + ":" +
                                                   std::to_string(options.port) + ": " + strerror(errno));
    impl_->thread = std::thread([&server] { server.listen_after_bind(); });
}

int RequisitionServer::port() const {
    return impl_->port;
}

void RequisitionServer::stop() {
    // The thread is not joinable before start() or after an earlier stop(), so a repeated call
    // does nothing, including the one from the destructor.
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

}  // namespace qel::cli
