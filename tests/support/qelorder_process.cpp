/*
 * Runs programs of the build to their end and captures their output. runProgram starts a
 * BackgroundProcess running /bin/sh, with stdout and stderr going to separate files in a scratch
 * folder, waits for it and reads both files. runShell reads only stdout, through popen.
 */
#include "tests/support/qelorder_process.h"

#include <sys/wait.h>

#include <cstdio>

#include "tests/support/background_process.h"
#include "tests/support/scratch_folder.h"

namespace qel::test {

namespace {

// Through the shell, since the arguments come quoted in one text and `environment` may hold
// shell words of its own (a background job, `timeout`).
ProcessResult runProgram(const std::string& program, const std::string& arguments,
                         const std::string& environment) {
    // The folder outlives the process, since output() and errors() read its files before
    // runProgram returns.
    TempDir scratch;
    BackgroundProcess process(
        {"/bin/sh", "-c", environment + "'" + qelorderProgram(program) + "' " + arguments},
        StartOptions().output(scratch.path() + "/stdout").errors(scratch.path() + "/stderr"));
    ProcessResult result;
    const int code = process.wait();
    // A negative code means a signal ended the shell, and it becomes -1, as it does in runShell.
    result.code = code < 0 ? -1 : code;
    result.out = process.output();
    result.err = process.errors();
    return result;
}

}  // namespace

std::string qelorderProgram(const std::string& name) {
    return std::string(QEL_BINARY_DIR) + "/" + name;
}

std::vector<std::string> qelorderCommand(const std::string& home, const std::vector<std::string>& arguments,
                                         const std::string& program) {
    std::vector<std::string> command{qelorderProgram(program), "--home", home};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

ProcessResult runQelorder(const std::string& arguments, const std::string& environment) {
    return runProgram("qelorder", arguments, environment);
}

ProcessResult runQelorderSim(const std::string& arguments, const std::string& environment) {
    return runProgram("qelorder-sim", arguments, environment);
}

ProcessResult runShell(const std::string& command) {
    ProcessResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = pclose(pipe);
    // A shell killed by a signal gives -1; stdout read up to that point is kept.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace qel::test
