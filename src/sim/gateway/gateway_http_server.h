// GatewayHttpServer: the gateway simulator served over HTTP (cpp-httplib), for `qelorder
// gateway` and the tests of the gateway client over a real connection.
//
// Rules:
// - It listens on 127.0.0.1 (or the address given) from start() to stop() or destruction;
//   port 0 picks a free port, which port() then tells.
// - POST to any path with a form body is a gateway request; the reply is text/plain.
// - The simulator behind it keeps its ledger: captures and refunds are checked against what
//   this server authorised and captured; with a ledger file, every request that moves money is
//   on disk before its reply leaves (gateway_simulator.h).
// - Faults, for crash tests: every reply waits `latencyMs`; a fault mode acts on every
//   `every`-th accepted request that moves or holds money (an authorisation too) (never on a replayed key or a query), after
//   the simulator accepted it and wrote its ledger:
//     late     the reply waits `lateMs` more (past the client's time-out)
//     garbage  the reply is text no client can read
//     hold     a line (the intent key) is appended to `marker` and the reply waits `lateMs`,
//              so that a test can kill the client right after the gateway accepted
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "sim/gateway/gateway_simulator.h"
#include "sim/http/simulator_http_server.h"

namespace qel::sim {

struct GatewayFaults {
    int latencyMs = 0;
    std::string mode;  // "", "late", "garbage", "hold"
    int every = 1;
    int lateMs = 3000;
    std::string marker;
};

class GatewayHttpServer {
public:
    GatewayHttpServer();
    ~GatewayHttpServer();
    GatewayHttpServer(const GatewayHttpServer&) = delete;
    GatewayHttpServer& operator=(const GatewayHttpServer&) = delete;

    // Starts listening in the background; false (with the reason in error) when it cannot bind.
    bool start(const std::string& address, int port, std::string& error);
    // Serves in the calling thread until stop() is called from another thread.
    bool run(const std::string& address, int port, std::string& error);
    void stop();
    int port() const { return http_.port(); }
    // "http://127.0.0.1:<port>"
    std::string url() const { return http_.url(); }
    size_t requestCount() const;
    void setFaults(const GatewayFaults& faults);
    // How many accepted requests a fault mode acted on so far.
    size_t faultsApplied() const { return faultsApplied_; }
    bool setLedgerFile(const std::string& path, std::string& error) {
        return simulator_.setLedgerFile(path, error);
    }
    // false: accept any amount (gateway_simulator.h).
    void setChecksAmounts(bool checks) { simulator_.setChecksAmounts(checks); }
    // false: refuse every reversal (gateway_simulator.h).
    void setAllowsReversals(bool allows) { simulator_.setAllowsReversals(allows); }
    GatewaySimulator& simulator() { return simulator_; }

private:
    void install();
    GatewaySimulator simulator_{true};
    SimulatorHttpServer http_;
    std::atomic<size_t> requests_{0};
    mutable std::mutex faultsMutex_;
    GatewayFaults faults_;
    size_t acceptedSinceFault_ = 0;
    std::atomic<size_t> faultsApplied_{0};
};

}  // namespace qel::sim
