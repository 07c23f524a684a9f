// Committing a pass's line updates in batches: each commit costs a disk flush, so a pass commits
// after a second of work or 1,000 lines, whichever comes first, instead of after every line.
//
// Rules: begin() before a line's update opens a batch when none is open; lineDone() after it
// commits a full batch; commit() ends the open batch. A batch lost to a kill loses only its
// lines' moves on the shop's side: the backend's side of each move can be asked for again and
// answers the same (an allocated line stays allocated, a line at its billing step says so), so
// the next pass moves those lines without moving any twice.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/db/connection.h"

namespace qel {

class BatchCommits {
public:
    explicit BatchCommits(Connection& connection) : connection_(connection) {}
    void begin();
    void lineDone();
    void commit();

private:
    Connection& connection_;
    size_t lines_ = 0;
    std::chrono::steady_clock::time_point begun_;
};

// Commits an open transaction of the connection, if any; a failure to do so is logged, never raised
// (the lines are then asked for again by the next pass).
void commitWhatIsDone(Connection& connection);

}  // namespace qel
