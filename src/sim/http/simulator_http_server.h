// SimulatorHttpServer: the HTTP server under each simulator that answers over the network (the
// ERP, the card gateway), set up as a busy outside system is: a pool of threads (a call waiting
// out its latency holds one, so many workers with many jobs each are not held back), replies
// without Nagle's delay, a client's connection kept for all its requests, and a listen backlog
// wide enough for many clients connecting at once.
//
// Rules:
// - The simulator installs its routes on routes() before start() or run().
// - start() listens in the background until stop() or destruction; run() serves in the calling
//   thread until stop() is called from another one. Port 0 picks a free port, which port() then
//   tells.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace qel::sim {

class SimulatorHttpServer {
public:
    explicit SimulatorHttpServer(size_t threads);
    ~SimulatorHttpServer();
    SimulatorHttpServer(const SimulatorHttpServer&) = delete;
    SimulatorHttpServer& operator=(const SimulatorHttpServer&) = delete;

    httplib::Server& routes() { return *server_; }
    // False (with the reason in error) when it cannot bind.
    bool start(const std::string& address, int port, std::string& error);
    bool run(const std::string& address, int port, std::string& error);
    void stop();
    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"

private:
    bool bind(const std::string& address, int port, std::string& error);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string address_;
    int port_ = 0;
    int listenSocket_ = -1;
};

}  // namespace qel::sim
