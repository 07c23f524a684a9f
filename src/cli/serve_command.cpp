// qelorder serve [--host H] [--port P] [--max-bytes N] [--max-connections N]
// [--max-connections-per-address N] [--deadline S] [--server-name NAME]... [--tls-cert FILE
// --tls-key FILE | --plain-http]: the requisitions of buying organisations and the shop's API
// over HTTP(S) until SIGINT or SIGTERM.
//
// serve takes the tokens of the home (qelorder token) and QEL_SERVE_TOKEN; it refuses to start
// without any unless it is bound to a loopback address, and refuses plain HTTP on any other
// address unless --plain-http says a TLS-terminating proxy stands in front.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/access_log.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/order_views.h"
#include "cli/rejected_files.h"
#include "cli/staged_exports.h"
#include "lib/error_handling.h"
#include "lib/sales.h"
#include "platform/process/stop_request.h"
#include "requisition/access_tokens.h"
#include "requisition/requisition_server.h"
#include "shopapi/shop_api.h"

namespace qel::cli {
namespace {

std::string serveToken() {
    const char* token = std::getenv("QEL_SERVE_TOKEN");
    return token ? token : "";
}

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 8088;
    size_t maxBytes = 1024 * 1024;
    unsigned maxConnections = 1000;
    unsigned maxConnectionsPerAddress = 64;
    double deadline = 15;
    std::vector<std::string> serverNames;
    std::string tlsCert;
    std::string tlsKey;
    bool plainHttp = false;
    std::string accessLog;  // "" <log folder>/access.log, "-" standard output
};

// The shop's API as `serve` offers it: the order views of `show` and `status`, the metrics'
// files of the home.
ShopApiOptions shopApiOptions(std::shared_ptr<RequestCounts> counts) {
    ShopApiOptions api;
    api.views.order = [](const std::string& orderId) -> std::optional<Json> {
        std::optional<OrderDetail> detail = readOrderDetail(orderId);
        if (!detail) return std::nullopt;
        return orderDetailJson(std::move(*detail));
    };
    api.views.orders = [](const OrderPageRequest& request, Json& orders) {
        OrderListQuery query{request.statuses, request.since, request.after, request.limit};
        const std::string refusal = orderListRefusal(query);
        if (refusal.empty()) orders = orderListJson(query);
        return refusal;
    };
    api.metrics.stagedFiles = [] { return stagedExportFiles().size(); };
    api.metrics.rejectedFiles = [] { return rejectedConfirmationFiles().size(); };
    api.metrics.requests = std::move(counts);
    return api;
}

int runServe(const ServeOptions& options) {
    return runReporting("serve", [&](int&) {
        // Made before the server's threads, which inherit the signals it blocks.
        const StopOnSignals signals;
        resetStopRequest();
        Sls_ConnectionString();  // a shop that cannot be reached fails here, not at the first post
        RequisitionServerOptions settings;
        settings.host = options.host;
        settings.port = options.port;
        settings.token = serveToken();
        settings.maxBytes = options.maxBytes;
        settings.tokenFile = AccessTokens::defaultFile();
        settings.maxConnections = options.maxConnections;
        settings.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
        settings.requestDeadlineSeconds = options.deadline;
        settings.serverNames = options.serverNames;
        settings.tlsCertFile = options.tlsCert;
        settings.tlsKeyFile = options.tlsKey;
        settings.plainHttp = options.plainHttp;
        // One line per request in the access log, apart from the shop's log; never a token.
        AccessLog accessLog(options.accessLog);
        settings.onAccess = [&accessLog](const std::string& line) { accessLog.write(line); };
        settings.onWarning = [](const std::string& text) { LogWarning("QelOrderProcess.Serve", text); };
        settings.counts = std::make_shared<RequestCounts>();
        settings.routes = shopApiRoutes(shopApiOptions(settings.counts));
        RequisitionServer server(settings);
        server.start();
        std::cout << "qelorder serve: listening on " << server.scheme() << "://" << options.host << ":" << server.port()
                  << "/ (requisitions, /api/v1, /health, /metrics)" << (settings.token.empty() && AccessTokens(settings.tokenFile).list().empty()
                                             ? " (no token: loopback only)"
                                             : "")
                  << "; Ctrl-C stops" << std::endl;
        while (!sleepUnlessStopped(std::chrono::hours(1))) {
        }
        server.stop();
        std::cout << "qelorder serve: stopped" << std::endl;
    });
}

}  // namespace

void addServeCommand(CLI::App& app, CommandList& commands) {
    auto held = std::make_shared<ServeOptions>();  // lives as long as the function that runs the command
    ServeOptions& serve = *held;
    auto* serveCommand = app.add_subcommand("serve", "accept requisitions of buying organisations over HTTP");
    serveCommand->add_option("--host", serve.host, "address to listen on (default 127.0.0.1)");
    serveCommand->add_option("--port", serve.port, "port to listen on (default 8088)")
        ->check(CLI::Range(0, 65535));
    serveCommand->add_option("--max-bytes", serve.maxBytes, "largest request body accepted (default 1 MB)")
        ->check(positiveNumber());
    serveCommand->add_option("--max-connections", serve.maxConnections, "connections served at once (default 1000)")
        ->check(CLI::Range(1u, 100000u));
    serveCommand
        ->add_option("--max-connections-per-address", serve.maxConnectionsPerAddress,
                     "connections one caller address may hold at once (default 64)")
        ->check(CLI::Range(1u, 100000u));
    serveCommand->add_option("--server-name", serve.serverNames,
                             "a name callers reach the server by (Host); repeatable; the listen address and "
                             "localhost always count");
    auto* cert = serveCommand->add_option("--tls-cert", serve.tlsCert, "serve HTTPS with this PEM certificate");
    auto* key = serveCommand->add_option("--tls-key", serve.tlsKey, "the certificate's PEM key (mode 0600)");
    cert->needs(key);
    key->needs(cert);
    serveCommand->add_flag("--plain-http", serve.plainHttp,
                           "plain HTTP on a non-loopback address, behind a TLS-terminating proxy on this host")
        ->excludes(cert);
    serveCommand->add_option("--deadline", serve.deadline,
                             "seconds a request may take to arrive, headers and body (default 15)")
        ->check(positiveNumber());
    serveCommand->add_option("--access-log", serve.accessLog,
                             "file of the access lines, one per request (default <home>/log/access.log; - for standard output)");
    commands.emplace_back(serveCommand, [held] { return runServe(*held); });
}

}  // namespace qel::cli
