// Prints how long the log's secret scrubbing takes for one entry of about 1 MB (by default) of
// several shapes: plain text, many password keys, many URIs with user information, many card
// numbers, and registered secrets all over it. The time must grow linearly with the entry.
//
//   scrub_bench [bytes] [rounds]     (default 1048576 bytes, 5 rounds; the best round counts)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/secret_scrubber.h"

namespace {

std::string repeated(const std::string& piece, size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

// The thread's own processor time: on a busy machine the wall time also counts waiting.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void report(const char* shape, const std::string& text, int rounds) {
    double bestWall = 1e300, bestCpu = 1e300;
    size_t outSize = 0;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        outSize = qel::scrubSecrets(text).size();
        bestCpu = std::min(bestCpu, threadCpuMs() - cpuStart);
        bestWall = std::min(
            bestWall, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%-28s %9zu bytes in %9zu out %8.2f ms wall %8.2f ms cpu\n", shape, text.size(), outSize,
                bestWall, bestCpu);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024 * 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    qel::registerSecret("Reg1stered-pw");
    report("plain text", repeated("order W1001 exported to /out/orders.edi ", bytes), rounds);
    report("\"pwd=a \" repeated", repeated("pwd=a ", bytes), rounds);
    report("\"Password: x;\" repeated", repeated("Password: x;", bytes), rounds);
    report("URIs with user information", repeated("ftp://u:p@h ", bytes), rounds);
    report("\"://\" without \"@\"", repeated("a://b ", bytes), rounds);
    report("card numbers", repeated("4111111111111111 ", bytes), rounds);
    report("registered secret", repeated("Reg1stered-pw ", bytes), rounds);
    return 0;
}
