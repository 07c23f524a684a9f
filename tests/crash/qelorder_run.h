// One qelorder process of the crash harness, started with its output appended to a log file,
// waited for, polled or killed (SIGKILL) at any moment: the tests' BackgroundProcess on a home.
// Every round of the harness starts its runs through it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/background_process.h"
#include "tests/support/qelorder_process.h"

namespace qel::crash {

// One qelorder process with its output appended to the harness's log. Its exit code is -9 when
// it was killed.
class Qelorder : public test::BackgroundProcess {
public:
    Qelorder(const std::string& home, const std::vector<std::string>& arguments, const std::string& log)
        : BackgroundProcess(test::qelorderCommand(home, arguments), test::StartOptions().output(log).append()) {}
};

}  // namespace qel::crash
