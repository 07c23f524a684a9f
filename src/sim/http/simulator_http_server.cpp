#include "sim/http/simulator_http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/files/errno_text.h"

namespace qel::sim {

namespace {
constexpr int kListenBacklog = 1024;
// The library's default closes a connection after 5 requests; reconnecting clients then
// overflow its backlog of 5, and a dropped SYN is retried only after a second.
constexpr size_t kRequestsPerConnection = 1000000;
}  // namespace

SimulatorHttpServer::SimulatorHttpServer(size_t threads) : server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A reply's header and body go out in two writes: without TCP_NODELAY the body waits for the
    // client's delayed ACK (40 ms a request), which no real outside system adds.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(kRequestsPerConnection);
    server_->set_socket_options([this](int socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listenSocket_ = socket;
    });
}

SimulatorHttpServer::~SimulatorHttpServer() {
    stop();
}

bool SimulatorHttpServer::bind(const std::string& address, int port, std::string& error) {
    address_ = address;
    port_ = port == 0 ? server_->bind_to_any_port(address) : (server_->bind_to_port(address, port) ? port : -1);
    if (port_ <= 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + errnoText(errno);
        port_ = 0;
        return false;
    }
    // The library listened when it bound; listen() again on the listening socket changes only
    // its backlog.
    if (listenSocket_ >= 0) ::listen(listenSocket_, kListenBacklog);
    return true;
}

bool SimulatorHttpServer::start(const std::string& address, int port, std::string& error) {
    if (!bind(address, port, error)) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens from the bind on; wait until stop() can reach the loop.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

bool SimulatorHttpServer::run(const std::string& address, int port, std::string& error) {
    return bind(address, port, error) && server_->listen_after_bind();
}

void SimulatorHttpServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string SimulatorHttpServer::url() const {
    return "http://" + (address_.empty() ? std::string("127.0.0.1") : address_) + ":" + std::to_string(port_);
}

}  // namespace qel::sim
