// GatewayHttpServer: the gateway simulator served over HTTP (cpp-httplib), for `qelorder
// gateway-sim` and the tests of the gateway client over a real connection.
//
// Rules:
// - It listens on 127.0.0.1 (or the address given) from start() to stop() or destruction;
//   port 0 picks a free port, which port() then tells.
// - POST to any path with a form body is a gateway request; the reply is text/plain.
// - The simulator behind it keeps its ledger: captures and refunds are checked against what
//   this server authorised and captured.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/gateway/gateway_simulator.h"

namespace httplib {
class Server;
}

namespace qel::sim {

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
    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string url() const;
    size_t requestCount() const;

private:
    void install();
    GatewaySimulator simulator_{true};
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string address_;
    int port_ = 0;
    std::atomic<size_t> requests_{0};
};

}  // namespace qel::sim
