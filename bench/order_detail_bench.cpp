// Prints how long one order's detail takes (the reading behind `show --json` and
// GET /api/v1/orders/{id}: header, lines, exports, payments and the order's last log entries)
// with a small log and with a large one: rotated files as logrotate leaves them (qelorder.log,
// qelorder.log.1, qelorder.log.2.gz ...) of about 500 MB of entries, written in bulk by this
// program into a temporary home. The order's entries are found through the log's order index, so
// both should cost about the same (target: the large log within 1.5 times the small one).
//
// The large log is written as files, past the log writer, so it stands for a log written before
// the index existed: the first reading builds the index once (timed on its own line).
//
//   order_detail_bench [megabytes] [rounds]     (default 500 MB, 200 rounds; the median counts)
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_shop.h"
#include "cli/log_filter.h"
#include "cli/order_views.h"
#include "host/korvex_log.h"
#include "host/log_files.h"
#include "host/log_order_index.h"
#include "lib/log_order.h"

namespace {

constexpr size_t kMegabyte = size_t{1} << 20;
// logrotate's file keeps 8 old files: qelorder.log.1 plain, the older ones compressed.
constexpr int kRotatedFiles = 8;
constexpr const char* kOrder = "W1001";

// Entries shaped like the shop's: mostly about other orders (order field, texts of the passes),
// some without an order; one in 20,000 about the order the bench reads.
std::string entries(size_t bytes, uint64_t& serial) {
    static const char* kTexts[] = {
        R"(\r\nERROR 0x0\r\n METHOD: CCAllocation.Run\r\n DESC: Not an actual error.\r\n INFO: 3 line(s) allocated.\r\n)",
        R"(\r\nERROR 0x80040E14\r\n METHOD: CCPayment.Authorize\r\n DESC: the gateway refused the card: 203 declined.\r\n INFO: RequestID=6543210987654321098765.\r\n)",
        R"(exported to /var/lib/qelorder/edi/out/orders.edi (BIS 1))",
        R"(confirmation line 12 of confirm-bc.txt: sales order 4711 for the order)",
    };
    static const char* kSources[] = {"CCAllocation.Run", "CCPayment.Authorize", "WebOrderExport.ProcessOrders",
                                     "WebOrderConfirmation.Run"};
    std::string text;
    text.reserve(bytes + 1024);
    char line[1024];
    while (text.size() < bytes) {
        const uint64_t k = serial++;
        // Two months of entries, one every 3 seconds.
        const uint64_t second = k * 3;
        const int day = static_cast<int>(second / 86400 % 60);
        const int month = day < 30 ? 10 : 11;
        const int dayOfMonth = day < 30 ? day + 1 : day - 29;
        const unsigned hms = static_cast<unsigned>(second % 86400);
        char order[16];
        if (k % 20000 == 7)
            std::snprintf(order, sizeof order, "%s", kOrder);
        else
            std::snprintf(order, sizeof order, "B%07" PRIu64, k / 9 % 1000000);
        const int length = std::snprintf(
            line, sizeof line,
            R"({"time":"2026-%02d-%02d %02u:%02u:%02u","zone":"+0100","severity":%d,"source":"%s",%s"text":"%s%s"})"
            "\n",
            month, dayOfMonth, hms / 3600, hms / 60 % 60, hms % 60, static_cast<int>(k % 3), kSources[k % 4],
            k % 5 == 4 ? "" : (std::string(R"("order":")") + order + "\",").c_str(), kTexts[k % 4],
            k % 5 == 4 ? (std::string(" ") + order).c_str() : "");
        text.append(line, static_cast<size_t>(length));
    }
    return text;
}

void writeLogFile(const std::string& path, size_t bytes, uint64_t& serial, bool compressed) {
    constexpr size_t kChunk = 8 * kMegabyte;
    if (compressed) {
        gzFile file = gzopen(path.c_str(), "wb1");
        for (size_t written = 0; written < bytes; written += kChunk) {
            const std::string chunk = entries(kChunk, serial);
            gzwrite(file, chunk.data(), static_cast<unsigned>(chunk.size()));
        }
        gzclose(file);
        return;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    for (size_t written = 0; written < bytes; written += kChunk) {
        const std::string chunk = entries(kChunk, serial);
        std::fwrite(chunk.data(), 1, chunk.size(), file);
    }
    std::fclose(file);
}

// The process's processor time: on a machine shared with other work the wall time also counts
// waiting for a turn.
double cpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double wall = 0, cpu = 0;  // medians, milliseconds
};

// The medians of one order detail, read as the API reads it.
Timing detailMilliseconds(int rounds, size_t& logEntries) {
    std::vector<double> walls, cpus;
    for (int k = 0; k < rounds; ++k) {
        const auto start = bench::Clock::now();
        const double cpuStart = cpuMilliseconds();
        std::optional<qel::cli::OrderDetail> detail = qel::cli::readOrderDetail(kOrder);
        logEntries = detail->logLines.size();
        const qel::cli::Json json = qel::cli::orderDetailJson(std::move(*detail));
        if (json["order_id"] != kOrder) std::abort();
        walls.push_back(bench::secondsSince(start) * 1e3);
        cpus.push_back(cpuMilliseconds() - cpuStart);
    }
    return {bench::median(walls), bench::median(cpus)};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qel::registerAllComponents();
    bench::Shop shop(false, "order-detail");
    const std::string folder = shop.home() + "/log/";

    // A small log: a few entries about the order, written by the log writer.
    qel::KorvexLog log;
    for (int k = 0; k < 12; ++k) {
        const qel::LogOrderScope naming(kOrder);
        log.WriteEntry("QelOrderProcess.Bench", "step " + std::to_string(k) + " of the order", 2);
    }
    size_t smallEntries = 0;
    detailMilliseconds(3, smallEntries);
    const Timing small = detailMilliseconds(rounds, smallEntries);

    // The large log: the current file, qelorder.log.1 and compressed older files.
    auto start = bench::Clock::now();
    const size_t perFile = megabytes * kMegabyte / (kRotatedFiles + 1);
    uint64_t serial = 0;
    for (int number = kRotatedFiles; number >= 1; --number) {
        const std::string name = folder + "qelorder.log." + std::to_string(number);
        writeLogFile(number == 1 ? name : name + ".gz", perFile, serial, number > 1);
    }
    writeLogFile(folder + "qelorder.log", perFile, serial, false);
    std::filesystem::remove_all(qel::orderIndexFolder());  // a log from before the index
    std::printf("generated %zu MB of log in %d rotated files and the current one (%" PRIu64
                " entries) in %.1f s\n",
                perFile * (kRotatedFiles + 1) / kMegabyte, kRotatedFiles, serial, bench::secondsSince(start));

    start = bench::Clock::now();
    if (!qel::ensureOrderIndex()) {
        std::fprintf(stderr, "order_detail_bench: the log's order index could not be built\n");
        return 1;
    }
    std::printf("one-time build of the order index from the whole log: %.1f s\n", bench::secondsSince(start));
    uint64_t indexBytes = 0, indexFiles = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(qel::orderIndexFolder()))
        if (item.is_regular_file()) indexBytes += item.file_size(), ++indexFiles;
    std::printf("the order index: %" PRIu64 " files, %" PRIu64 " MB of entries\n", indexFiles, indexBytes / kMegabyte);
    for (int k = 0; k < 3; ++k) {
        const qel::LogOrderScope naming(kOrder);
        log.WriteEntry("QelOrderProcess.Bench", "written after the build", 2);
    }

    size_t largeEntries = 0;
    detailMilliseconds(3, largeEntries);
    const Timing large = detailMilliseconds(rounds, largeEntries);
    std::printf("order detail, small log (%zu entries of the order shown): %.3f ms wall, %.3f ms cpu\n",
                smallEntries, small.wall, small.cpu);
    std::printf("order detail, %zu MB log (%zu entries of the order shown): %.3f ms wall, %.3f ms cpu\n",
                megabytes, largeEntries, large.wall, large.cpu);
    const double ratio = small.cpu > 0 ? large.cpu / small.cpu : 0;
    std::printf("ratio large/small: %.2f cpu, %.2f wall (target within 1.5)\n", ratio,
                small.wall > 0 ? large.wall / small.wall : 0);
    std::printf("TARGET|order detail with a %zu MB log vs a small one|%.2f|1.5|%s\n", megabytes, ratio,
                ratio <= 1.5 ? "met" : "missed");

    // For comparison: the order's entries found by reading the whole log, as before the index.
    if (std::getenv("QEL_BENCH_SCAN") != nullptr) {
        start = bench::Clock::now();
        size_t matched = 0;
        qel::cli::LogFilter filter;
        filter.orderId = kOrder;
        qel::forEachLogLine([&](std::string& line) { matched += qel::cli::lineMatches(filter, line) ? 1 : 0; });
        std::printf("the order's entries by reading the whole log: %.1f s (%zu entries)\n",
                    bench::secondsSince(start), matched);
    }
    return 0;
}
