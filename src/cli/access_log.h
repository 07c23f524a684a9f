// Where `qelorder serve` writes its access lines (one per request): a file of their own, by
// default <log folder>/access.log (rotated with the log by the same logrotate file), or standard
// output with `--access-log -`, for the journal. Never the shop's log, which keeps the events
// about orders.
//
// Rules:
// - Each line is appended with one write() on a descriptor opened with O_APPEND for that line, so
//   threads writing at once never mix lines and a rotation needs no signal.
// - A file that cannot be opened stops serve from starting, with the reason. A write that fails
//   later is said once in the shop's log as a warning (and once more when writing works again);
//   requests are answered meanwhile.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace qel::cli {

class AccessLog {
public:
    // "" the default file, "-" standard output, anything else the path of a file.
    explicit AccessLog(const std::string& target);

    void write(const std::string& line);

    // "/srv/shop/log/access.log" or "standard output".
    std::string where() const;

private:
    std::string path_;  // empty: standard output
    std::mutex output_;
    std::atomic<bool> failing_{false};
};

// <log folder>/access.log of the current home.
std::string defaultAccessLogPath();

}  // namespace qel::cli
