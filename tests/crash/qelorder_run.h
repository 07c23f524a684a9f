// One qelorder process of the crash harness, started with its output appended to a log file,
// waited for, polled or killed (SIGKILL) at any moment. Every round of the harness starts its
// runs through it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace qel::crash {

// One qelorder process with its output appended to the harness's log.
class Qelorder {
public:
    Qelorder(const std::string& home, const std::vector<std::string>& arguments, const std::string& log) {
        std::vector<std::string> args{std::string(QEL_BINARY_DIR) + "/qelorder", "--home", home};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        started_ = std::chrono::steady_clock::now();
    }
    Qelorder(const Qelorder&) = delete;
    Qelorder& operator=(const Qelorder&) = delete;
    ~Qelorder() {
        if (pid_ > 0) kill();
    }

    // The exit code, or kKilled; waits for the end.
    int wait() {
        if (pid_ <= 0) return code_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return ended(status);
    }
    // True when the process has ended by itself.
    bool poll() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        ended(status);
        return true;
    }
    // SIGKILL unless it ended first; true when it was killed.
    bool kill() {
        if (poll()) return false;
        ::kill(pid_, SIGKILL);
        wait();
        return true;
    }
    // The process id while it runs (for a peer that is to kill it at a moment of its own).
    pid_t pid() const { return pid_; }
    double seconds() const { return std::chrono::duration<double>(finished_ - started_).count(); }

private:
    int ended(int status) {
        pid_ = -1;
        finished_ = std::chrono::steady_clock::now();
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
        return code_;
    }
    pid_t pid_ = -1;
    int code_ = -1;
    std::chrono::steady_clock::time_point started_, finished_;
};

}  // namespace qel::crash
