// Prints what an answer that never ends costs the HTTP client: a peer on loopback answers 200
// with a chunked body it never finishes, the client asks with the gateway's cap (1 MB, or the
// bytes given), and the program prints how the request ended, after how long, how many bytes the
// peer sent, and the process's peak resident memory.
//
//   http_reply_cap_bench [cap-bytes]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/net/http_client.h"

namespace {

std::atomic<long long> sentBytes{0};

long peakMemoryKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Accepts one connection, reads the request, then sends chunks until the client goes away.
void endlessPeer(int listener) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char request[8192];
    (void)::recv(client, request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
    (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    while (true) {
        const ssize_t sent = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        sentBytes += sent;
    }
    ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t cap = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024 * 1024;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen on 127.0.0.1");
        return 1;
    }
    std::thread peer(endlessPeer, listener);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ics";
    const long before = peakMemoryKb();
    const auto start = std::chrono::steady_clock::now();
    const qel::HttpResponse response = qel::HttpClient().postForm(url, "ics_applications=ics_auth", 30, cap);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peer.join();
    ::close(listener);
    std::printf("cap %zu bytes: %s after %.3f s; the peer sent %lld bytes\n", cap,
                response.answered() ? "answered (no cap reached)" : response.failureText.c_str(), seconds,
                sentBytes.load());
    std::printf("peak resident memory: %.1f MB (%.1f MB before the request)\n", peakMemoryKb() / 1024.0,
                before / 1024.0);
    return response.failure == qel::HttpFailure::ReplyTooLarge ? 0 : 1;
}
