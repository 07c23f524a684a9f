// ErpHttpServer: the simulated ERP's business object interfaces and integration objects served
// over HTTP (cpp-httplib), on the wire the shop's ERP components speak (host/erp_http_client.h).
// `qelorder-sim backend serve` runs it; tests host it in their own process.
//
// Rules:
// - It listens on 127.0.0.1 (or the address given) from start() to stop() or destruction; port
//   0 picks a free port, which port() then tells.
// - Every call is answered from the ERP's state (sim/backend/erp_state.h) of the home, by the
//   same objects that answer in-process (sim/backend/erp_interfaces.h): a BOI call opens a
//   business object, sets its parameters and executes it; an integration call first opens the
//   action it carries, then runs its operation.
// - Calls are served concurrently (a pool of threads): the ERP's latency of one call overlaps
//   with the others'; only the state's database is taken in turns.
// - A call the ERP refuses (an unknown interface or operation, a missing parameter, a call
//   before InitializeAction) is answered 400 {"error", "number"}; a request that is not the
//   wire's JSON 400 as well; a failure of the state 500.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/http/simulator_http_server.h"

namespace qel::sim {

class ErpState;

class ErpHttpServer {
public:
    // Answers from the ERP state of the home current at each call (ErpState::defaultPath()); the
    // state of every home it answered for stays open while it runs.
    ErpHttpServer();
    ~ErpHttpServer();
    ErpHttpServer(const ErpHttpServer&) = delete;
    ErpHttpServer& operator=(const ErpHttpServer&) = delete;

    // Starts listening in the background; false (with the reason in error) when it cannot bind.
    bool start(const std::string& address, int port, std::string& error);
    void stop();
    int port() const { return http_.port(); }
    std::string url() const { return http_.url(); }  // "http://127.0.0.1:<port>"
    size_t requestCount() const { return requests_; }

private:
    void install();

    // Hold the states' shared connections open while the server runs, one per database.
    void keepOpen();
    std::mutex keepersMutex_;
    std::map<std::string, std::unique_ptr<ErpState>> keepers_;
    SimulatorHttpServer http_;
    std::atomic<size_t> requests_{0};
};

}  // namespace qel::sim
