// qelorder-sim buyer: a buying organisation.
//
//   qelorder-sim buyer [--port P] [--status N | --silent] [--count N]
//       receives acknowledgements and order requests, keeps each under <home>/buyer-sim
//   qelorder-sim buyer --post URL | --save FILE [--requisition-id ID] [--ack-port P] [--timeout S]
//       posts the sample requisition to the shop's requisition endpoint (with QEL_SERVE_TOKEN),
//       or writes it to a file
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/home.h"
#include "platform/files/errno_text.h"
#include "sim/buyer/buyer_simulator.h"
#include "sim/cli/sim_commands.h"
#include "lib/shop_home.h"

namespace qel::sim::cli {
namespace {

// Options filled by CLI11 for the buyer subcommand; the instance is owned by SimOptionStore so the
// run lambda can read it by reference after parsing. A count of 0 means no limit on received
// documents, and an ackPort of 0 means the acknowledgement URL reuses port.
struct BuyerOptions {
    int port = 18080;
    int status = 200;
    bool silent = false;
    size_t count = 0;
    std::string post;
    std::string save;
    std::string requisitionId = "REQ-8001";
    int ackPort = 0;
    double timeout = 30;
    int latencyMs = 0;
};

// Returns the QEL_SERVE_TOKEN environment value, or an empty string when it is unset; either way
// it is passed on to the post.
std::string serveToken() {
    const char* token = std::getenv("QEL_SERVE_TOKEN");
    return token ? token : "";
}

std::string acknowledgementUrl(const BuyerOptions& options) {
    const int ackPort = options.ackPort > 0 ? options.ackPort : options.port;
    return "http://127.0.0.1:" + std::to_string(ackPort) + "/cobalt/acknowledge";
}

// Exit code 0 needs an answer, a success status and a JSON body whose "refused" array is empty or
// absent; anything else gives 1. The body is printed whatever the status.
int runBuyerPost(const BuyerOptions& options) {
    const std::string document = sampleRequisitionDocument(options.requisitionId, acknowledgementUrl(options));
    const HttpResponse response = postRequisitionDocument(options.post, document, serveToken(), options.timeout);
    // Not answered means no HTTP status came back at all, so only the failure text is shown.
    if (!response.answered()) {
        std::cerr << "qelorder-sim buyer: " << response.failureText << "\n";
        return 1;
    }
    std::cout << "requisition " << options.requisitionId << " posted to " << options.post << ": HTTP "
              << response.status << "\n"
              << response.body;
    if (!response.isSuccess()) return 1;
    // Parsed without exceptions, so a body that is not JSON is discarded and yields exit code 1
    // rather than throwing.
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    // For example, {"refused": []} or {} gives 0, and {"refused": ["REQ-8001"]} gives 1.
    return !answer.is_discarded() && answer.value("refused", nlohmann::json::array()).empty() ? 0 : 1;
}

int runBuyerSave(const BuyerOptions& options) {
    std::ofstream out(options.save, std::ios::binary);
    out << sampleRequisitionDocument(options.requisitionId, acknowledgementUrl(options));
    // Closing before testing the stream makes a failure while flushing at close show up in the
    // check below.
    out.close();
    if (!out) {
        std::cerr << "qelorder-sim buyer: cannot write " << options.save << ": " << errnoText(errno) << "\n";
        return 1;
    }
    std::cout << "sample requisition " << options.requisitionId << " written to " << options.save << "\n";
    return 0;
}

// Picks one of three modes in order: --post, then --save (CLI11 rejects both together), otherwise
// it listens as a receiving buyer until a signal arrives or the count is reached.
int runBuyer(const BuyerOptions& options) {
    if (!options.post.empty()) return runBuyerPost(options);
    if (!options.save.empty()) return runBuyerSave(options);
    return runSimReporting("buyer", [&](int& code) {
        // Received documents are kept in the shop home's buyer simulator folder; status, silent
        // and latency shape how each one is answered.
        BuyerSimulator simulator({"127.0.0.1", options.port, ShopHome::current().buyerSimulatorFolder(), options.status, options.silent,
                                   options.latencyMs});
        simulator.onReceived([](const BuyerReceived& received) {
            std::cout << "received " << received.kind << " on " << received.path;
            if (!received.requisitionIds.empty()) {
                std::cout << ":";
                for (const auto& id : received.requisitionIds) std::cout << " " << id;
            }
            std::cout << " (kept as " << received.file << ")" << std::endl;
        });
        simulator.start();
        std::cout << "qelorder-sim buyer: listening on http://127.0.0.1:" << simulator.port() << "/ ("
                  << (options.silent ? "never answering" : "answering " + std::to_string(options.status)) << ")"
                  << std::endl;
        // Returns on SIGINT or SIGTERM, or once count documents have arrived when count is above
        // 0; with a count of 0 only a signal ends the wait.
        waitForStopSignal([&] { return options.count > 0 && simulator.received().size() >= options.count; });
        simulator.stop();
        // A signal before the count is reached gives exit code 1; for example, --count 3 with 2
        // received.
        if (options.count > 0 && simulator.received().size() < options.count) code = 1;
    });
}

}  // namespace

// needsShop is false, so runQelorderSim runs this command without checking the shop first.
void addBuyerCommand(CLI::App& app, SimCommandList& commands, SimOptionStore& store) {
    BuyerOptions& options = store.make<BuyerOptions>();
    auto* command = app.add_subcommand("buyer", "simulate a buying organisation");
    command->add_option("--port", options.port, "port to listen on (default 18080)")->check(CLI::Range(0, 65535));
    auto* status =
        command->add_option("--status", options.status, "HTTP status to answer (default 200)")->check(CLI::Range(100, 599));
    // --silent excludes --status, since a buyer that never answers sends no status.
    command->add_flag("--silent", options.silent, "never answer")->excludes(status);
    command->add_option("--latency", options.latencyMs, "milliseconds to wait before each answer (default 0)")
        ->check(CLI::Range(0, 600000));
    command->add_option("--count", options.count, "stop after receiving N documents");
    auto* post = command->add_option("--post", options.post, "post the sample requisition to this URL and exit");
    auto* save = command->add_option("--save", options.save, "write the sample requisition to this file and exit");
    post->excludes(save);
    command->add_option("--requisition-id", options.requisitionId, "id of the sample requisition (default REQ-8001)");
    command->add_option("--ack-port", options.ackPort, "port of the acknowledgement URL (default: --port)");
    // --timeout only affects --post, so CLI11 rejects it when --post is absent.
    command->add_option("--timeout", options.timeout, "seconds to wait for the answer to the post")->needs(post);
    commands.push_back({command, [&options] { return runBuyer(options); }, false});
}

}  // namespace qel::sim::cli
