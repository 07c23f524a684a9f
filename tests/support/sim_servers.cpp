/*
 * Runs qelorder-sim as a backend ERP and a card gateway, each a background process on a loopback
 * port chosen just before it starts. Each process is given a chance to accept connections before
 * its URL is recorded, and SimServers stops each one with SIGTERM when it is destroyed.
 * sampleAddresses and pointShopAt use the recorded URLs, writing them into the shop's
 * SALESPARAMETER rows. A server that never listens leaves its URL empty, so pointShopAt skips it.
 */
#include "tests/support/sim_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "host/erp_http_client.h"
#include "tests/support/qelorder_process.h"

namespace qel::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Sets url only once the port accepts a connection. Otherwise it records a nonfatal test failure
// with the process output and still returns the process, so the destructor stops it. arguments[0]
// is the subcommand, backend or gateway.
std::unique_ptr<BackgroundProcess> startServer(const std::string& home, std::vector<std::string> arguments,
                                               const std::vector<std::string>& environment, int port,
                                               std::string& url) {
    StartOptions start;
    for (const std::string& entry : environment) start.set(entry);
    auto process = std::make_unique<BackgroundProcess>(qelorderCommand(home, arguments, "qelorder-sim"), start);
    if (waitUntilListening(port, *process)) {
        url = "http://127.0.0.1:" + std::to_string(port);
    } else {
        ADD_FAILURE() << "qelorder-sim " << arguments[0] << " does not listen on " << port << ":\n"
                      << process->output();
    }
    return process;
}

}  // namespace

int freeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding port 0 lets the kernel pick an unused port, which getsockname reads back. If either
    // call fails, the function returns 0.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    return port;
}

bool waitUntilListening(int port, BackgroundProcess& process, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // Each attempt opens a new socket, because a socket whose connect failed is not reused.
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        if (connected) return true;
        // A process that has already ended stops the wait at once instead of running out the
        // deadline. Otherwise the loop retries every 20 ms.
        if (process.poll()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

SimServers::SimServers(const std::string& home, SimServerOptions options) {
    if (options.erp) {
        const int port = freeLoopbackPort();
        std::vector<std::string> arguments = {"backend", "serve", "--listen", "127.0.0.1:" + std::to_string(port)};
        arguments.insert(arguments.end(), options.erpArguments.begin(), options.erpArguments.end());
        erp_ = startServer(home, arguments, options.environment, port, erpUrl_);
    }
    if (options.gateway) {
        const int port = freeLoopbackPort();
        std::vector<std::string> arguments = {"gateway", "--port", std::to_string(port)};
        arguments.insert(arguments.end(), options.gatewayArguments.begin(), options.gatewayArguments.end());
        gateway_ = startServer(home, arguments, options.environment, port, gatewayUrl_);
    }
}

SimServers::~SimServers() {
    // SIGTERM lets each say how many calls it answered; a server that does not end is killed.
    for (auto* process : {erp_.get(), gateway_.get()}) {
        if (!process) continue;
        process->signal(SIGTERM);
        // Each server gets five seconds after SIGTERM to exit on its own.
        if (!process->waitFor(5)) process->kill();
    }
}

SimServerOptions onDatabase(const std::string& database) {
    SimServerOptions options;
    // An empty name adds no variable, so the servers use the home's own database. Both servers
    // stay enabled by default.
    if (!database.empty()) options.environment.push_back("QEL_DATABASE=" + database);
    return options;
}

std::string SimServers::sampleAddresses() const {
    return "--gateway-url " + gatewayUrl_ + " --erp-url " + erpUrl_;
}

void SimServers::pointShopAt(const std::string& connectionString) const {
    Connection db;
    db.open(connectionString);
    pointShopAt(db);
}

void SimServers::pointShopAt(Connection& db) const {
    // Only a server that listened has a URL, so a parameter is written only for servers that run.
    if (!erpUrl_.empty()) setSalesParameter(db, kErpAddressParameter, erpUrl_);
    if (!gatewayUrl_.empty()) setSalesParameter(db, "CyberSource Serverhost", gatewayUrl_);
}

void setSalesParameter(Connection& db, const std::string& name, const std::string& value) {
    // Deleting before inserting leaves exactly one row with this name, however many existed
    // before.
    db.execute("DELETE FROM SALESPARAMETER WHERE NAME = ?", {name});
    db.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES (?, ?)", {name, value});
}

}  // namespace qel::test
