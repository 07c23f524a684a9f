// A program of the build running beside the test: started without a shell, its stdout and stderr
// going to a file, signalled, polled, waited for (with or without a deadline) and killed. The
// one way tests and the crash harness run a process they do not simply wait for (runQelorder in
// qelorder_process.h runs one to its end).
//
// Rules:
// - The process gets the test's environment, with `environment` entries ("NAME=value") put over
//   it and the names in `unset` taken out; stdin is /dev/null.
// - Its exit code: the code it exited with, or -N when signal N ended it.
// - The object owns the process: when it goes while the process still runs, the process is
//   killed (SIGKILL) and reaped, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace qel::test {

// Said as StartOptions().output(file).append().
struct StartOptions {
    std::vector<std::string> environment;  // "NAME=value", over the test's own
    std::vector<std::string> unsetNames;   // names taken out of it
    std::string outputFile;                // file for stdout (and stderr); "" a scratch file
    std::string errorsFile;                // file for stderr; "" the same file as stdout, unless
    bool separateErrors = false;           //   separateErrors: then a scratch file of its own
    bool appendOutput = false;             // append to the files instead of starting them empty

    StartOptions& set(const std::string& entry) { return environment.push_back(entry), *this; }
    StartOptions& unset(const std::string& name) { return unsetNames.push_back(name), *this; }
    StartOptions& output(const std::string& file) { return outputFile = file, *this; }
    StartOptions& errors(const std::string& file) { return errorsFile = file, *this; }
    StartOptions& errorsApart() { return separateErrors = true, *this; }
    StartOptions& append() { return appendOutput = true, *this; }
};

class BackgroundProcess {
public:
    // argv[0] is the program's path (qelorderProgram() names those of the build).
    explicit BackgroundProcess(std::vector<std::string> argv, StartOptions options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return started_; }
    // The process id while it runs, -1 once it has ended.
    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // True once the process has ended (it is reaped then).
    bool poll();
    // The exit code; waits for the end.
    int wait();
    // The exit code when the process ends within `seconds`; nullopt while it still runs.
    std::optional<int> waitFor(double seconds);
    // SIGKILL unless it ended first; true when it was killed.
    bool kill();
    // The exit code once ended (-1 before).
    int code() const { return code_; }
    // How long it ran, once ended.
    double seconds() const;

    // What it wrote so far: stdout (with stderr when they share a file), stderr.
    std::string output() const;
    std::string errors() const;

private:
    int ended(int status);

    std::optional<TempDir> scratch_;
    std::string outputFile_;
    std::string errorsFile_;
    bool started_ = false;
    pid_t pid_ = -1;
    int code_ = -1;
    std::chrono::steady_clock::time_point startedAt_, endedAt_;
};

}  // namespace qel::test
