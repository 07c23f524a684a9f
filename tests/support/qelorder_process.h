// Running the built qelorder as an operator would: a process of its own, its stdout and stderr
// captured apart, its exit code. A process to signal or to kill while it runs is a
// BackgroundProcess (background_process.h), which these run on too.
#pragma once

#include <string>
#include <vector>

#include "tests/support/background_process.h"

namespace qel::test {

struct ProcessResult {
    int code = -1;  // the exit code; -1 when it did not exit normally
    std::string out;
    std::string err;

    std::string firstErrorLine() const { return err.substr(0, err.find('\n')); }
};

// Runs `QEL_BINARY_DIR/qelorder <arguments>` through the shell (quote arguments yourself);
// `environment` is put before the command ("QEL_DATABASE='…' ").
ProcessResult runQelorder(const std::string& arguments, const std::string& environment = "");
// The same for the simulator program beside it, `QEL_BINARY_DIR/qelorder-sim`.
ProcessResult runQelorderSim(const std::string& arguments, const std::string& environment = "");
// The path of a program the build made: qelorderProgram() or qelorderProgram("qelorder-sim").
std::string qelorderProgram(const std::string& name = "qelorder");

// The command line of a program of the build on a home, for a BackgroundProcess:
// {qelorderProgram(program), "--home", home, arguments...}.
std::vector<std::string> qelorderCommand(const std::string& home, const std::vector<std::string>& arguments,
                                         const std::string& program = "qelorder");

// Runs a shell command line; gives its stdout and exit code (its stderr is not captured).
ProcessResult runShell(const std::string& command);

}  // namespace qel::test
