// The last processing cycle's end, for the metrics of `qelorder serve`: each `qelorder cycle`
// writes <home>/last-cycle (one JSON object, replaced whole) when it ends.
#pragma once

#include <ctime>
#include <optional>

namespace qel {

struct CycleRecord {
    std::time_t ended = 0;
    double seconds = 0;  // how long it ran
    int errors = 0;      // errors it logged; 0 is a cycle that succeeded
};

// Writes the record; a failure to do so is not the cycle's failure and is ignored.
void recordCycleEnd(const CycleRecord& record);
// The last record, if a cycle has ended in this home.
std::optional<CycleRecord> lastCycle();

}  // namespace qel
