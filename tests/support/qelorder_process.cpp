#include "tests/support/qelorder_process.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/test_shop.h"

namespace qel::test {

ProcessResult runQelorder(const std::string& arguments, const std::string& environment) {
    TempDir scratch;
    const std::string errFile = scratch.path() + "/stderr";
    ProcessResult result = runShell(environment + std::string(QEL_BINARY_DIR) + "/qelorder " + arguments + " 2>'" +
                                    errFile + "' </dev/null");
    if (std::filesystem::exists(errFile)) result.err = readFile(errFile);
    return result;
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
