// How the phase benchmarks time "ours" and "bare" alike: each run is a process of its own, timed
// from fork to exit, with the peak RSS the kernel reports for it (wait4).
//
// - ours runs the Release `qelorder` binary the way an operator runs it: `qelorder --home HOME
//   COMMAND ...` on a real home with its configuration, start-up, run lease, log and counts.
//   The binary is QEL_BENCH_QELORDER, else the `qelorder` next to the benchmark program.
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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_shop.h"

namespace bench {

struct ProcessRun {
    double seconds = 0;
    double peakMb = 0;
    int exitCode = -1;
    std::string output;  // stdout and stderr together, for a failure's message
};

// Runs argv[0] with argv; its output is gathered (and shown when it fails).
inline ProcessRun runProcess(const std::vector<std::string>& argv) {
    std::fflush(stdout);
    std::fflush(stderr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::abort();
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "cannot run %s\n", args[0]);
        _exit(127);
    }
    close(pipeFds[1]);
    ProcessRun run;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        if (run.output.size() < 65536) run.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.seconds = secondsSince(start);
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

inline ProcessRun runBare(const std::string& kind, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {selfPath(), "--bare", kind};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessRun run = runProcess(argv);
    if (run.exitCode != 0) {
        std::fprintf(stderr, "the bare work %s failed (exit %d):\n%s\n", kind.c_str(), run.exitCode,
                     run.output.c_str());
        std::exit(1);
    }
    return run;
}

// In main(): when the program was started as a bare run, does it and returns true.
inline bool bareRunIfAsked(int argc, char** argv,
                           const std::function<int(const std::string&, const std::vector<std::string>&)>& work,
                           int& exitCode) {
    if (argc < 3 || std::string(argv[1]) != "--bare") return false;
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

}  // namespace bench
