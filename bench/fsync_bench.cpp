// The disk's fsync latency, printed beside the ratios: every durable commit of ours and of the
// bare work waits for one, so a slow disk makes both slow and the ratios close to 1.
// Times N rounds of a small write and fdatasync() on a file in FOLDER.
//
//   fsync_bench FOLDER [N]      (default 200)
//   prints: FSYNC|median ms|mean ms|max ms|N
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fsync_bench FOLDER [N]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::string path = std::string(argv[1]) + "/fsync-probe." + std::to_string(getpid());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        return 1;
    }
    const char block[512] = {'q'};
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (pwrite(fd, block, sizeof block, static_cast<off_t>(i % 8) * 512) != static_cast<ssize_t>(sizeof block) ||
            fdatasync(fd) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    close(fd);
    unlink(path.c_str());
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (const double one : ms) sum += one;
    std::printf("FSYNC|%.3f|%.3f|%.3f|%d\n", ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back(),
                rounds);
    return 0;
}
