#include "tests/support/qelorder_process.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/test_shop.h"

namespace qel::test {

namespace {

ProcessResult runProgram(const std::string& program, const std::string& arguments,
                         const std::string& environment) {
    TempDir scratch;
    const std::string errFile = scratch.path() + "/stderr";
    ProcessResult result = runShell(environment + "'" + qelorderProgram(program) + "' " + arguments + " 2>'" +
                                    errFile + "' </dev/null");
    if (std::filesystem::exists(errFile)) result.err = readFile(errFile);
    return result;
}

}  // namespace

std::string qelorderProgram(const std::string& name) {
    return std::string(QEL_BINARY_DIR) + "/" + name;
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
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace qel::test
