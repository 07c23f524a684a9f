// How the phase benchmarks time "ours" and "bare" alike: each run is a process of its own, timed
// from fork to exit, with the peak RSS the kernel reports for it (wait4).
//
// - ours runs the Release `qelorder` binary the way an operator runs it: `qelorder --home HOME
//   COMMAND ...` on a real home with its configuration, start-up, run lease, log and counts.
//   The binary is QEL_BENCH_QELORDER, else the `qelorder` next to the benchmark program.
// - Both are started by a spawner process forked at the start (startSpawner() first in main()),
//   so that the peak RSS of a run is its own and not the grown benchmark's pages it was forked
//   with.
// - bare runs this benchmark program again as `PROGRAM --bare KIND ARG...`; the program's
//   bareMain() does the work on libsqlite3 or libpq directly.
// - Every run starts on a fresh copy of a prepared shop (ShopCopy): the home folder copied, and
//   on PostgreSQL a database made from the prepared one as its template.
// - alternate() runs ours and bare in turn, ours first on even rounds and bare first on odd
//   ones, so that neither always meets a warm or a cold cache.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bare_db.h"
#include "bench/bench_shop.h"
#include "platform/failure.h"
#include "host/erp_http_client.h"
#include "host/home.h"
#include "sim/backend/erp_http_server.h"

namespace bench {

struct ProcessRun {
    double seconds = 0;
    double peakMb = 0;
    int exitCode = -1;
    std::string output;  // stdout and stderr together, for a failure's message
};

// The peak RSS of a child counts the pages it shared with its parent between fork and exec, so
// children are started by a small process forked at the benchmark's start (startSpawner), before
// the benchmark has grown: what the kernel reports for each run is then the run's own.
namespace spawner {

inline int& requests() {
    static int fd = -1;
    return fd;
}
inline int& replies() {
    static int fd = -1;
    return fd;
}

inline bool readAll(int fd, void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

inline void writeAll(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = write(fd, at, size);
        if (put <= 0) std::abort();
        at += put;
        size -= static_cast<size_t>(put);
    }
}

struct Reply {
    int exitCode;
    double seconds;
    long maxRssKb;
};

// The spawner's loop: a request is the output file and the arguments, each as length and bytes.
[[noreturn]] inline void serve(int in, int out) {
    for (;;) {
        uint32_t count = 0;
        if (!readAll(in, &count, sizeof count)) _exit(0);
        std::vector<std::string> args(count);
        for (std::string& arg : args) {
            uint32_t size = 0;
            if (!readAll(in, &size, sizeof size)) _exit(0);
            arg.resize(size);
            if (!readAll(in, arg.data(), size)) _exit(0);
        }
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            const int file = ::open(args[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(file, STDOUT_FILENO);
            dup2(file, STDERR_FILENO);
            std::vector<char*> argv;
            for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            std::fprintf(stderr, "cannot run %s\n", argv[0]);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const Reply reply{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), secondsSince(start),
                          usage.ru_maxrss};
        writeAll(out, &reply, sizeof reply);
    }
}

}  // namespace spawner

// Call first in main(): forks the spawner while the benchmark is still small.
inline void startSpawner() {
    int toSpawner[2], fromSpawner[2];
    if (pipe(toSpawner) != 0 || pipe(fromSpawner) != 0) std::abort();
    if (fork() == 0) {
        close(toSpawner[1]);
        close(fromSpawner[0]);
        spawner::serve(toSpawner[0], fromSpawner[1]);
    }
    close(toSpawner[0]);
    close(fromSpawner[1]);
    spawner::requests() = toSpawner[1];
    spawner::replies() = fromSpawner[0];
}

// Runs argv[0] with argv through the spawner; its output is gathered (and shown when it fails).
inline ProcessRun runProcess(const std::vector<std::string>& argv) {
    if (spawner::requests() < 0) {
        std::fprintf(stderr, "the benchmark did not start its spawner\n");
        std::exit(2);
    }
    const std::string outputFile =
        (fs::temp_directory_path() / ("qel-bench-output-" + std::to_string(getpid()))).string();
    std::vector<std::string> args = {outputFile};
    args.insert(args.end(), argv.begin(), argv.end());
    std::string request;
    const auto put = [&](const void* data, size_t size) { request.append(static_cast<const char*>(data), size); };
    const auto count = static_cast<uint32_t>(args.size());
    put(&count, sizeof count);
    for (const std::string& arg : args) {
        const auto size = static_cast<uint32_t>(arg.size());
        put(&size, sizeof size);
        put(arg.data(), arg.size());
    }
    spawner::writeAll(spawner::requests(), request.data(), request.size());
    spawner::Reply reply{};
    if (!spawner::readAll(spawner::replies(), &reply, sizeof reply)) std::abort();
    ProcessRun run;
    run.seconds = reply.seconds;
    run.peakMb = static_cast<double>(reply.maxRssKb) / 1024.0;
    run.exitCode = reply.exitCode;
    {
        std::ifstream in(outputFile, std::ios::binary);
        run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (run.output.size() > 65536) run.output.resize(65536);
    }
    std::error_code ignored;
    fs::remove(outputFile, ignored);
    return run;
}

inline std::string selfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

inline std::string qelorderPath() {
    if (const char* given = std::getenv("QEL_BENCH_QELORDER"); given != nullptr && *given != '\0') return given;
    return (fs::path(selfPath()).parent_path() / "qelorder").string();
}

// `qelorder --home HOME ARGS...`; a run that fails stops the benchmark (its figures would lie).
inline ProcessRun runOurs(const std::string& home, const std::vector<std::string>& args,
                          bool mayFail = false) {
    std::vector<std::string> argv = {qelorderPath(), "--home", home};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessRun run = runProcess(argv);
    if (run.exitCode != 0 && !mayFail) {
        std::fprintf(stderr, "qelorder %s failed (exit %d):\n%s\n", args.empty() ? "" : args[0].c_str(),
                     run.exitCode, run.output.c_str());
        std::exit(1);
    }
    return run;
}

// `PROGRAM --bare KIND ARGS...`: the bare work of a benchmark program (this one, or another
// next to it: the whole cycle's bare work is that of the phase benchmarks, run in turn).
inline ProcessRun runBareOf(const std::string& program, const std::string& kind,
                            const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program, "--bare", kind};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessRun run = runProcess(argv);
    if (run.exitCode != 0) {
        std::fprintf(stderr, "the bare work %s of %s failed (exit %d):\n%s\n", kind.c_str(),
                     fs::path(program).filename().c_str(), run.exitCode, run.output.c_str());
        std::exit(1);
    }
    return run;
}

inline ProcessRun runBare(const std::string& kind, const std::vector<std::string>& args) {
    return runBareOf(selfPath(), kind, args);
}

// A benchmark program or simulator built next to this one (or next to QEL_BENCH_QELORDER).
inline std::string siblingProgram(const std::string& name) {
    const fs::path mine = fs::path(selfPath()).parent_path() / name;
    if (fs::exists(mine)) return mine.string();
    return (fs::path(qelorderPath()).parent_path() / name).string();
}

// In main(): when the program was started as a bare run, does it and returns true.
// Otherwise starts the spawner for the runs to come.
inline bool bareRunIfAsked(int argc, char** argv,
                           const std::function<int(const std::string&, const std::vector<std::string>&)>& work,
                           int& exitCode) {
    if (argc < 3 || std::string(argv[1]) != "--bare") {
        startSpawner();
        return false;
    }
    exitCode = work(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

// A fresh shop for one run, copied from a prepared one; removed (and its database dropped) when
// it goes out of scope.
class ShopCopy {
public:
    ShopCopy(const Shop& prepared, const std::string& tag) : postgres_(prepared.postgres()) {
        static int copies = 0;
        home_ = prepared.home() + "-" + tag + std::to_string(++copies);
        fs::remove_all(home_);
        fs::copy(prepared.home(), home_, fs::copy_options::recursive);
        if (postgres_) {
            const std::string server = std::getenv("QEL_TEST_PG");
            const std::string from = prepared.connectionString().substr(prepared.connectionString().rfind('/') + 1);
            database_ = from + "_" + tag + std::to_string(copies);
            qel::DbPool::instance().clear();
            qel::Connection admin;
            admin.open(server);
            admin.execute("CREATE DATABASE " + database_ + " TEMPLATE " + from);
            admin.close();
            connectionString_ = server.substr(0, server.rfind('/') + 1) + database_;
            qel::useShopDatabase(home_, connectionString_);
        } else {
            connectionString_ = "sqlite:" + home_ + "/shop.db";
        }
        // A cold start for every run: what the copy brought into the page cache is written out.
        sync();
    }
    ~ShopCopy() {
        qel::DbPool::instance().clear();
        if (!database_.empty()) {
            qel::Connection admin;
            admin.open(std::getenv("QEL_TEST_PG"));
            admin.execute("DROP DATABASE " + database_ + " WITH (FORCE)");
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
    ShopCopy(const ShopCopy&) = delete;
    ShopCopy& operator=(const ShopCopy&) = delete;

    const std::string& home() const { return home_; }
    const std::string& connectionString() const { return connectionString_; }
    // The SQLite file, or the libpq connection string of the copy's database.
    std::string bareTarget() const { return postgres_ ? connectionString_ : home_ + "/shop.db"; }

private:
    bool postgres_;
    std::string home_, connectionString_, database_;
};

// Rounds of ours and bare in turn (ours first on even rounds).
inline void alternate(int rounds, const std::function<void()>& ours, const std::function<void()>& bare) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours();
            bare();
        } else {
            bare();
            ours();
        }
    }
}

// Set when a measurement's ours and bare ended differently: the benchmark goes on to its end (so
// that its shops are removed) and then exits 1.
inline bool& endedDifferently() {
    static bool differently = false;
    return differently;
}

// What the rounds of one measurement gathered: each run's seconds and peak RSS, and whether
// every bare run ended like the ours before it.
struct Comparison {
    std::vector<double> oursSeconds, bareSeconds, oursMb, bareMb;
    bool same = true;

    // "# DATABASE WORK, N UNIT: ours and bare end the same (WHAT)", then the RESULT line; a
    // difference fails the benchmark at its end.
    void report(const std::string& work, const std::string& database, int n, const std::string& unit,
                const std::string& compared, const std::string& target = "<= 1.5") const {
        std::printf("# %s %s, %d %s: ours and bare %s\n", database.c_str(), work.c_str(), n, unit.c_str(),
                    same ? ("end the same (" + compared + ")").c_str() : "END DIFFERENTLY");
        printResult(work, database, n, median(oursSeconds), median(bareSeconds), target);
        if (!same) endedDifferently() = true;
    }
};

// One side of a round on its fresh copy of the shop: the run it timed.
using RoundSide = std::function<ProcessRun(const ShopCopy&)>;

// QEL_BENCH_REPEAT (or `rounds`) rounds of ours and bare, alternating, each on a fresh copy of the prepared
// shop; after each ours its end state is taken, and each bare run must end like the ours before
// it (the first round runs ours first).
inline Comparison compareRuns(const Shop& prepared, const std::string& what, const RoundSide& ours,
                              const RoundSide& bare, const std::function<std::string(const ShopCopy&)>& endState,
                              int rounds = repeats()) {
    Comparison result;
    std::string oursEnd;
    alternate(
        rounds,
        [&] {
            ShopCopy copy(prepared, "o");
            const ProcessRun run = ours(copy);
            result.oursSeconds.push_back(run.seconds);
            result.oursMb.push_back(run.peakMb);
            oursEnd = endState(copy);
        },
        [&] {
            ShopCopy copy(prepared, "b");
            const ProcessRun run = bare(copy);
            result.bareSeconds.push_back(run.seconds);
            result.bareMb.push_back(run.peakMb);
            result.same = sameState(what, oursEnd, endState(copy)) && result.same;
        });
    return result;
}

// The main() of a benchmark program: the bare work when it was started for that (see
// bareRunIfAsked), else the measurements, guarded: a failure is printed and exits 1. The
// benchmark works on the database of its shop homes, whatever QEL_DATABASE says.
inline int benchmarkMain(int argc, char** argv,
                         const std::function<int(const std::string&, const std::vector<std::string>&)>& bareWork,
                         const std::function<void()>& measure) {
    int exitCode = 0;
    if (bareRunIfAsked(argc, argv, bareWork, exitCode)) return exitCode;
    ::unsetenv("QEL_DATABASE");
    qel::registerAllComponents();
    const bool ok = qel::runGuarded(measure, [](const qel::ErrorState& failure) {
        std::fprintf(stderr, "failed: %s\n", failure.Description.c_str());
    });
    return ok && !endedDifferently() ? 0 : 1;
}

// The backend ERP that `qelorder` asks. qelorder reaches its ERP over HTTP; the benchmarks serve qelorder-sim's ERP from their own
// process (started on first use, on a free loopback port). It answers from the ERP state of the
// home this process is set to, so a run on a shop (or a copy of one) points it there first:
// useErpOf(home) does, and pointShopAtErp sets the shop's "Backend ERP address" to it.
inline std::string useErpOf(const std::string& home) {
    qel::setHomeFolder(home);
    static std::unique_ptr<qel::sim::ErpHttpServer> server;
    if (!server) {
        server = std::make_unique<qel::sim::ErpHttpServer>();
        std::string error;
        if (!server->start("127.0.0.1", 0, error)) {
            std::fprintf(stderr, "the ERP simulator cannot start: %s\n", error.c_str());
            std::exit(1);
        }
    }
    return server->url();
}
inline void pointShopAtErp(const std::string& connectionString, const std::string& home) {
    qel::Connection db;
    db.open(connectionString);
    db.execute("DELETE FROM SALESPARAMETER WHERE NAME = ?", {qel::kErpAddressParameter});
    db.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES (?, ?)", {qel::kErpAddressParameter, useErpOf(home)});
}

}  // namespace bench
