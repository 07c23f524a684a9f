/*
 * Runs a child program with posix_spawn, stdin from /dev/null and stdout and stderr into files,
 * and tracks it until it ends. The constructor settles the file paths, using a scratch directory
 * when none is given, builds the child's environment and records the start time. poll, wait and
 * waitFor reap the child through ended(), which clears pid_ and stores the exit code and end time,
 * so later calls just return the stored code. The destructor kills a child still running and reaps
 * it; output() and errors() read the files at any time.
 */
#include "tests/support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

extern char** environ;

namespace qel::test {
namespace {

// A variable without '=' yields its whole text as the name.
std::string nameOf(const std::string& variable) {
    return variable.substr(0, variable.find('='));
}

// The test's environment with the given entries over it and the unset names out of it.
std::vector<std::string> environmentFor(const StartOptions& options) {
    // Names given with a value are dropped from the inherited environment too, so each given entry
    // replaces its variable instead of appearing twice.
    std::vector<std::string> names = options.unsetNames;
    for (const std::string& entry : options.environment) names.push_back(nameOf(entry));
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        if (std::find(names.begin(), names.end(), nameOf(variable)) == names.end()) variables.push_back(variable);
    }
    variables.insert(variables.end(), options.environment.begin(), options.environment.end());
    return variables;
}

// The pointers aim into texts and stay valid only while texts lives unchanged; the final nullptr
// ends the list as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

std::string readOrEmpty(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? readFile(path) : std::string();
}

}  // namespace

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, StartOptions options) {
    // The scratch directory lives with the object, so invented output files stay readable after
    // the child ends.
    if (options.outputFile.empty() || (options.errorsFile.empty() && options.separateErrors)) scratch_.emplace();
    if (options.outputFile.empty()) options.outputFile = scratch_->path() + "/output";
    if (options.errorsFile.empty() && options.separateErrors) options.errorsFile = scratch_->path() + "/errors";
    outputFile_ = options.outputFile;
    errorsFile_ = options.errorsFile.empty() ? options.outputFile : options.errorsFile;
    std::vector<std::string> variables = environmentFor(options);
    std::vector<char*> args = pointers(argv), envp = pointers(variables);
    const int mode = O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(), mode, 0600);
    // Duplicating the opened stdout makes both streams share one file offset, so their writes
    // interleave instead of overwriting each other.
    if (errorsFile_ == outputFile_)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile_.c_str(), mode, 0600);
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    started_ = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
    if (!started_) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With both times equal, seconds() reads 0 until the child is reaped.
    startedAt_ = endedAt_ = std::chrono::steady_clock::now();
}

BackgroundProcess::~BackgroundProcess() {
    kill();
}

void BackgroundProcess::signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
}

int BackgroundProcess::ended(int status) {
    pid_ = -1;
    endedAt_ = std::chrono::steady_clock::now();
    // A signalled child gets the negative signal number, so SIGTERM gives -15; any other status
    // gives -1.
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return code_;
}

bool BackgroundProcess::poll() {
    if (pid_ <= 0) return true;
    int status = 0;
    // WNOHANG returns 0 while the child runs; that, or an error, counts as not ended.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended(status);
    return true;
}

int BackgroundProcess::wait() {
    if (pid_ <= 0) return code_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return ended(status);
}

// Checks every 20 ms; on timeout it returns nullopt and leaves the child running.
std::optional<int> BackgroundProcess::waitFor(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (poll()) return code_;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// True only when a running child had to be killed with SIGKILL.
bool BackgroundProcess::kill() {
    if (poll()) return false;
    ::kill(pid_, SIGKILL);
    wait();
    return true;
}

double BackgroundProcess::seconds() const {
    return std::chrono::duration<double>(endedAt_ - startedAt_).count();
}

std::string BackgroundProcess::output() const {
    return readOrEmpty(outputFile_);
}

std::string BackgroundProcess::errors() const {
    return readOrEmpty(errorsFile_);
}

}  // namespace qel::test
