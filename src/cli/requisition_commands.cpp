// The requisition broker's subcommands:
//
//   qelorder serve [--host H] [--port P] [--max-bytes N] [--max-connections N] [--deadline S]
//   qelorder requisition FILE                              one requisition document from a file
//   qelorder order-request --basket ORDERID [--timeout S]  a basket out as an order request
//   qelorder acknowledge                                   acknowledgements to buying organisations
//
// serve takes the tokens of the home (qelorder token) and QEL_SERVE_TOKEN; it refuses to start
// without any unless it is bound to a loopback address.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/jobs_option.h"
#include "cli/json_output.h"
#include "cli/order_views.h"
#include "cli/rejected_files.h"
#include "cli/staged_exports.h"
#include "host/home.h"
#include "lib/host/membership.h"
#include "lib/host/order.h"
#include "lib/sales.h"
#include "lib/error_handling.h"
#include "platform/files/errno_text.h"
#include "platform/process/parallel_jobs.h"
#include "platform/terminal_text.h"
#include "requisition/access_tokens.h"
#include "requisition/purvex.h"
#include "requisition/requisition_server.h"
#include "shopapi/shop_api.h"
#include "shopapi/shop_operations.h"

namespace qel::cli {
namespace {

// Set from the signal handler and polled by waitForInterrupt; it is atomic so the write in the
// handler and the read in the polling loop do not race.
std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted = true;
}

// Runs until Ctrl-C or SIGTERM (or until done() says so).
void waitForInterrupt(const std::function<bool()>& done = [] { return false; }) {
    // Cleared first so that a signal caught during an earlier wait does not end this one at once.
    // The previous handlers are kept so they can be put back afterwards.
    interrupted = false;
    auto previousInt = std::signal(SIGINT, onInterrupt);
    auto previousTerm = std::signal(SIGTERM, onInterrupt);
    while (!interrupted && !done()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After the wait, whatever handled these signals before handles them again.
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
}

std::string serveToken() {
    // When the variable is unset this gives an empty string, which the server treats as no token.
    const char* token = std::getenv("QEL_SERVE_TOKEN");
    return token ? token : "";
}

// Defaults of serve's options; the command line writes into one static instance before runServe
// reads it.
struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 8088;
    size_t maxBytes = 1024 * 1024;
    unsigned maxConnections = 1000;
    double deadline = 15;
};

// The shop's API as `serve` offers it: the order views of `show` and `status`, the metrics'
// files of the home.
ShopApiOptions shopApiOptions(std::shared_ptr<RequestCounts> counts) {
    ShopApiOptions api;
    // An unknown order id yields nullopt, leaving the answer for a missing order to the API
    // routes.
    api.views.order = [](const std::string& orderId) -> std::optional<Json> {
        std::optional<OrderDetail> detail = readOrderDetail(orderId);
        if (!detail) return std::nullopt;
        return orderDetailJson(std::move(*detail));
    };
    // Returns the refusal text of the query. Orders are filled only when that text is empty, so a
    // refused query leaves orders as the caller passed it.
    api.views.orders = [](const OrderPageRequest& request, Json& orders) {
        OrderListQuery query{request.statuses, request.since, request.after, request.limit};
        const std::string refusal = orderListRefusal(query);
        if (refusal.empty()) orders = orderListJson(query);
        return refusal;
    };
    // Both metrics list the files again on each call, so they give the count at the moment of the
    // request.
    api.metrics.stagedFiles = [] { return stagedExportFiles().size(); };
    api.metrics.rejectedFiles = [] { return rejectedConfirmationFiles().size(); };
    api.metrics.requests = std::move(counts);
    return api;
}

int runServe(const ServeOptions& options) {
    return runReporting("serve", [&](int&) {
        Sls_ConnectionString();  // a shop that cannot be reached fails here, not at the first post
        RequisitionServerOptions settings;
        settings.host = options.host;
        settings.port = options.port;
        // The environment token; the home's tokens come in through tokenFile below.
        settings.token = serveToken();
        settings.maxBytes = options.maxBytes;
        settings.tokenFile = AccessTokens::defaultFile();
        settings.maxConnections = options.maxConnections;
        settings.requestDeadlineSeconds = options.deadline;
        // One line per request on the output and in the log; never a token.
        std::mutex outputMutex;
        // Called with each request's access line. The mutex keeps lines from concurrent requests
        // from interleaving on standard output; the log call stays outside the lock.
        settings.onAccess = [&](const std::string& line) {
            {
                std::lock_guard lock(outputMutex);
                std::cout << line << std::endl;
            }
            LogInfo("QelOrderProcess.Serve", line);
        };
        settings.onWarning = [](const std::string& text) { LogWarning("QelOrderProcess.Serve", text); };
        settings.counts = std::make_shared<RequestCounts>();
        // The routes get the same counts object as the settings, so the API reports what the
        // server counts.
        settings.routes = shopApiRoutes(shopApiOptions(settings.counts));
        RequisitionServer server(settings);
        server.start();
        // Uses server.port() rather than options.port, so with --port 0 the port actually bound is
        // shown. The loopback-only note appears when neither the environment nor the token file
        // supplies a token.
        std::cout << "qelorder serve: listening on http://" << options.host << ":" << server.port()
                  << "/ (requisitions, /api/v1, /health, /metrics)" << (settings.token.empty() && AccessTokens(settings.tokenFile).list().empty()
                                             ? " (no token: loopback only)"
                                             : "")
                  << "; Ctrl-C stops" << std::endl;
        // Blocks this thread while the server answers on its own thread; stop() returns only after
        // that thread has ended.
        waitForInterrupt();
        server.stop();
        std::cout << "qelorder serve: stopped" << std::endl;
    });
}

// With the global --json this writes the intake's result as JSON with requisition_id keys;
// otherwise it prints one escaped line per accepted and per refused requisition.
void printOutcome(const RequisitionOutcome& outcome) {
    if (globalOptions().json) {
        Json accepted = Json::array(), refused = Json::array();
        for (const auto& one : outcome.accepted)
            accepted.push_back({{"requisition_id", one.requisitionId}, {"order_id", one.orderId}});
        for (const auto& one : outcome.refused)
            refused.push_back({{"requisition_id", one.requisitionId},
                               {"duplicate", one.duplicate},
                               {"reason", one.reason}});
        printJson({{"accepted", accepted}, {"refused", refused}}, std::cout);
        return;
    }
    // The ids and reasons come from the sender's document: shown escaped.
    for (const auto& accepted : outcome.accepted)
        std::cout << "requisition " << terminalSafe(accepted.requisitionId) << " -> order "
                  << terminalSafe(accepted.orderId) << " (status 0)\n";
    for (const auto& refused : outcome.refused)
        std::cout << "requisition " << terminalSafe(refused.requisitionId)
                  << (refused.duplicate ? " duplicate: " : " refused: ") << terminalSafe(refused.reason)
                  << "\n";
}

// Reads the whole file as bytes. An unreadable file gives exit code 1 with the errno text. Any
// refused requisition also sets exit code 1, but only after all results are printed.
int runRequisition(const std::string& file) {
    return runReporting("requisition", [&](int& code) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "qelorder requisition: cannot read " << file << ": " << errnoText(errno) << "\n";
            code = 1;
            return;
        }
        std::ostringstream text;
        text << in.rdbuf();
        // The document goes through the same Purvex intake as a posted one.
        const RequisitionOutcome outcome = Purvex().ProcessRequisition(text.str());
        printOutcome(outcome);
        if (!outcome.refused.empty()) code = 1;
    });
}

// Any answer other than Done prints the escaped error and takes its exit code from exitCodeOf. On
// success the partner name comes from the answer's result.
int runOrderRequest(const std::string& basketId, int32_t timeOut) {
    return runReporting("order-request", [&](int& code) {
        const OperationAnswer answer = sendOrderRequest(basketId, timeOut);
        if (answer.end != OperationEnd::Done) {
            std::cerr << "qelorder order-request: " << terminalSafe(answer.error) << "\n";
            code = exitCodeOf(answer);
            return;
        }
        std::cout << "basket " << basketId << " sent as an order request to business partner "
                  << answer.result.at("partner").get<std::string>() << "\n";
    });
}

// Several acknowledge runs may go at once (other processes or hosts): each claims the orders of
// the lists it posts, so no shop-wide lease is taken.
int runAcknowledge(int jobs) {
    return runReporting("acknowledge", [&](int& code) {
        const StepReport report = Purvex().acknowledge(jobs);
        const int64_t count = report.moved;
        // The noun follows the count: 1 prints "1 order acknowledged", while 0 or 2 print
        // "orders".
        std::cout << count << " order" << (count == 1 ? "" : "s") << " acknowledged (status 3)\n";
        for (const std::string& error : report.errors) std::cerr << "qelorder acknowledge: " << error << "\n";
        // Every error is printed, but the exit code becomes 1 only when report.ok() is false.
        if (!report.ok()) code = 1;
    });
}

}  // namespace

void addRequisitionCommands(CLI::App& app, CommandList& commands) {
    // The options are static so the parsed values outlive this function and are still there when
    // the stored lambdas run after parsing. A second call would bind the same variables.
    static ServeOptions serve;
    auto* serveCommand = app.add_subcommand("serve", "accept requisitions of buying organisations over HTTP");
    serveCommand->add_option("--host", serve.host, "address to listen on (default 127.0.0.1)");
    // Port 0 passes the range check; the server then binds a free port, which runServe's message
    // reports.
    serveCommand->add_option("--port", serve.port, "port to listen on (default 8088)")
        ->check(CLI::Range(0, 65535));
    serveCommand->add_option("--max-bytes", serve.maxBytes, "largest request body accepted (default 1 MB)")
        ->check(positiveNumber());
    serveCommand->add_option("--max-connections", serve.maxConnections, "connections served at once (default 1000)")
        ->check(CLI::Range(1u, 100000u));
    serveCommand->add_option("--deadline", serve.deadline,
                             "seconds a request may take to arrive, headers and body (default 15)")
        ->check(positiveNumber());
    // The lambda reads serve when the command runs, after parsing has filled it.
    commands.emplace_back(serveCommand, [] { return runServe(serve); });

    static std::string file;
    auto* requisition = app.add_subcommand("requisition", "turn the requisitions of a document into orders");
    requisition->add_option("FILE", file, "requisition document (BizTalk XML)")->required();
    commands.emplace_back(requisition, [] { return runRequisition(file); });

    static std::string basket;
    // Defaults to 30 seconds; 0 passes nonNegativeNumber and is handed on unchanged.
    static int32_t timeOut = 30;
    auto* orderRequest = app.add_subcommand("order-request", "send a basket to its buying organisation");
    orderRequest->add_option("--basket", basket, "order id of the basket")->required();
    orderRequest->add_option("--timeout", timeOut, "seconds to wait for the answer (default 30)")
        ->check(nonNegativeNumber());
    commands.emplace_back(orderRequest, [] { return runOrderRequest(basket, timeOut); });

    auto* acknowledge = app.add_subcommand("acknowledge", "acknowledge confirmed requisition orders");
    static double acknowledgeWait = 0;  // accepted for older scripts: runs claim orders, never wait
    addIgnoredWaitOption(acknowledge, acknowledgeWait);
    // Starts at kDefaultJobs when --jobs is not given; the value goes to Purvex().acknowledge.
    static int acknowledgeJobs = kDefaultJobs;
    addJobsOption(acknowledge, acknowledgeJobs);
    commands.emplace_back(acknowledge, [] { return runAcknowledge(acknowledgeJobs); });
}

}  // namespace qel::cli
