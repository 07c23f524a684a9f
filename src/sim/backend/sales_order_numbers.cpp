/*
 * Hands out sales order numbers as "S" followed by eight zero-padded digits. The count starts from
 * an optional counter file, or from `first` when there is none, and after each number the
 * following count is written back to that file.
 */
#include "sim/backend/sales_order_numbers.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>

#include "platform/failure.h"
#include "sim/backend/backend_files.h"

namespace qel::sim {

namespace {
constexpr int64_t kLimit = 100'000'000;  // eight digits
}

SalesOrderNumbers::SalesOrderNumbers(std::string counterFile, int64_t first)
    : counterFile_(std::move(counterFile)), next_(first) {
    std::error_code error;
    if (!counterFile_.empty() && std::filesystem::is_regular_file(counterFile_, error)) {
        const std::string text = readLocalFile(counterFile_);
        const char* end = text.data() + text.size();
        // from_chars skips no whitespace and takes only the leading digits. A trailing newline is
        // accepted, but an empty file or any other trailing text raises.
        auto [stop, parsed] = std::from_chars(text.data(), end, next_);
        if (parsed != std::errc() || (stop != end && *stop != '\n')) {
            raiseFailure(errnum::TypeMismatch,
                         "The sales order counter " + counterFile_ + " holds no number");
        }
    }
    // A stored or given count outside 1 to 99,999,999, such as 0 or 100000000, restarts at 1, so
    // the number never exceeds eight digits.
    if (next_ < 1 || next_ >= kLimit) next_ = 1;
}

std::string SalesOrderNumbers::next() {
    std::string number = fmt::format("S{:08d}", next_);
    // After S99999999 the count wraps back to 1.
    next_ = next_ + 1 >= kLimit ? 1 : next_ + 1;
    // The file keeps the next count rather than the last one handed out: after S00000007 it holds
    // "8\n".
    if (!counterFile_.empty()) writeLocalFile(counterFile_, std::to_string(next_) + "\n");
    return number;
}

}  // namespace qel::sim
