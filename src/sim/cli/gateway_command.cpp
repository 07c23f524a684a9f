// qelorder-sim gateway: the card payment gateway simulator over HTTP.
//
//   qelorder-sim gateway --port P [--address A] [--ledger FILE] [--latency MS]
//                        [--fault late|garbage|hold [--fault-every N] [--late-ms MS] [--marker FILE]]
//                        [--accept-any-amount] [--refuse-reversals]
//
// The shop reaches it when its sales parameter "CyberSource Serverhost" names it (host:port).
// --ledger appends every request that moves money to FILE, fsynced before the reply; the faults
// serve the crash tests.
#include <iostream>
#include <string>

#include "sim/cli/sim_commands.h"
#include "sim/gateway/gateway_http_server.h"

namespace qel::sim::cli {
namespace {

// Options for the gateway subcommand. The fault fields are bound straight into faults, so they
// reach the server unchanged through setFaults. A port of 0 lets the server pick a free port.
struct GatewayOptions {
    int port = 0;
    std::string address = "127.0.0.1";
    GatewayFaults faults;
    std::string ledger;
    bool acceptAnyAmount = false;
    bool refuseReversals = false;
};

// Validates the fault options, configures the server, starts it in the background and blocks until
// a stop signal. Exit code 2 means bad fault usage; 1 means the ledger or the listening socket
// failed.
int runGateway(const GatewayOptions& options) {
    return runSimReporting("gateway", [&](int& code) {
        const GatewayFaults& faults = options.faults;
        // CLI11 accepts any --fault text, so the mode is checked here; an empty mode means no
        // fault.
        if (!faults.mode.empty() && faults.mode != "late" && faults.mode != "garbage" && faults.mode != "hold") {
            std::cerr << "qelorder-sim gateway: --fault must be late, garbage or hold, not \"" << faults.mode
                      << "\"\n";
            code = 2;
            return;
        }
        // Hold appends the intent key to the marker file, so without --marker it has nowhere to
        // write.
        if (faults.mode == "hold" && faults.marker.empty()) {
            std::cerr << "qelorder-sim gateway: --fault hold needs --marker FILE\n";
            code = 2;
            return;
        }
        GatewayHttpServer server;
        // Faults and the amount and reversal settings are applied before start(), so the very
        // first request already sees them.
        server.setFaults(faults);
        server.setChecksAmounts(!options.acceptAnyAmount);
        server.setAllowsReversals(!options.refuseReversals);
        std::string error;
        // The ledger is opened before listening, so a bad path fails before any request is taken;
        // its earlier lines are loaded as replayable replies.
        if (!options.ledger.empty() && !server.setLedgerFile(options.ledger, error)) {
            std::cerr << "qelorder-sim gateway: " << error << "\n";
            code = 1;
            return;
        }
        if (!server.start(options.address, options.port, error)) {
            std::cerr << "qelorder-sim gateway: " << error << "\n";
            code = 1;
            return;
        }
        // url() reports the port actually bound, which matters when --port 0 picked one.
        std::cout << "gateway simulator listening on " << server.url()
                  << " (set the sales parameter \"CyberSource Serverhost\" to it; Ctrl-C stops)" << std::endl;
        waitForStopSignal();
        server.stop();
        // The count covers every POST, including replays, queries and refused requests.
        std::cout << "gateway simulator stopped after " << server.requestCount() << " request(s)\n";
    });
}

}  // namespace

// --port must be given even though 0 is allowed; needsShop is false, so no shop check runs first.
void addGatewayCommand(CLI::App& app, SimCommandList& commands, SimOptionStore& store) {
    GatewayOptions& options = store.make<GatewayOptions>();
    auto* command = app.add_subcommand("gateway", "serve the payment gateway simulator over HTTP");
    command->add_option("--port", options.port, "port to listen on (0: any free port)")
        ->required()
        ->check(CLI::Range(0, 65535));
    command->add_option("--address", options.address, "address to listen on (default 127.0.0.1)");
    command->add_option("--ledger", options.ledger,
                        "append every request that moves money to FILE (fsynced before the reply)");
    command->add_option("--latency", options.faults.latencyMs, "every reply waits MS milliseconds");
    command->add_option("--fault", options.faults.mode,
                        "accept, then: late (reply after --late-ms), garbage (unreadable reply), hold "
                        "(write --marker, then wait --late-ms)");
    // Values below 1 are treated as 1 by the server, so every accepted money-moving request then
    // faults.
    command->add_option("--fault-every", options.faults.every, "the fault acts on every N-th accepted request");
    command->add_option("--late-ms", options.faults.lateMs, "how late a late or held reply comes (3000)");
    command->add_option("--marker", options.faults.marker, "file that --fault hold appends the intent key to");
    // Both flags are applied inverted: setting --accept-any-amount calls setChecksAmounts(false),
    // and setting --refuse-reversals calls setAllowsReversals(false).
    command->add_flag("--accept-any-amount", options.acceptAnyAmount,
                      "accept captures and refunds of any amount (no check against what was authorised or captured)");
    command->add_flag("--refuse-reversals", options.refuseReversals,
                      "refuse every authorisation reversal, as a gateway that does not allow them");
    commands.push_back({command, [&options] { return runGateway(options); }, false});
}

}  // namespace qel::sim::cli
