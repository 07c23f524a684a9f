// The order the current thread works on. While a LogOrderScope lives, every log entry the thread
// writes names that order in a field of its own, so that `qelorder log --order` and
// `qelorder show` find entries whose text does not mention it (a refusal from the gateway, an
// answer of the backend that names only the sales order).
#pragma once

#include <string>

namespace qel {

class LogOrderScope {
public:
    explicit LogOrderScope(std::string orderId);
    ~LogOrderScope();
    LogOrderScope(const LogOrderScope&) = delete;
    LogOrderScope& operator=(const LogOrderScope&) = delete;

private:
    std::string previous_;
};

// The order of the innermost live scope of this thread; "" outside any.
const std::string& currentLogOrder();

}  // namespace qel
