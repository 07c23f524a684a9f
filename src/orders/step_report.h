// What one step of the order process did, as the step itself knows it: how many orders or lines it
// moved, which orders it refused and why, and the errors it met. Every step (export, confirmation,
// allocation, status pass, payment run, acknowledgements, requisition intake) returns one; the
// cycle adds them up and the command line prints from them, never from the log or from counting
// the shop before and after.
//
// Rules:
// - `moved` counts what the step's own transaction moved and committed, in the step's `unit`.
// - A refusal names the order and says why in words a person reads; it is not an error of the step.
// - `errors` holds the descriptions of failures that stopped the step or part of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct OrderRefusal {
    std::string orderId;
    std::string reason;
};

// An error as the step logged it, for a caller that shows it in its own words (the command line
// prints one line each, `qelorder log` shows the same entry).
struct StepError {
    std::string source;  // the log entry's source
    std::string text;    // its framed error text (lib/error_handling.h)
    std::string order;   // the order the step worked on, "" for none
};

struct StepReport {
    std::string step;            // "export", "confirm", "allocate", "status-pass", "pay", …
    std::string unit = "orders"; // what `moved` counts: "orders" or "lines"
    int64_t moved = 0;
    std::vector<std::string> movedIds;  // the orders moved, when the step knows them
    std::vector<OrderRefusal> refused;
    std::vector<std::string> errors;
    // The errors as logged, one per entry of `errors` that came from the log's error entries.
    std::vector<StepError> loggedErrors;
    int64_t selected = 0;     // what the step found waiting, when it counts it
    std::string stoppedBecause;  // why the step stopped before it moved all it selected, "" if not

    bool ok() const { return errors.empty(); }
    bool movedNothing() const { return moved == 0 && refused.empty() && errors.empty(); }

    // Adds another report of the same step (one per export-file definition, one per batch, …).
    void add(const StepReport& other) {
        moved += other.moved;
        movedIds.insert(movedIds.end(), other.movedIds.begin(), other.movedIds.end());
        refused.insert(refused.end(), other.refused.begin(), other.refused.end());
        errors.insert(errors.end(), other.errors.begin(), other.errors.end());
        loggedErrors.insert(loggedErrors.end(), other.loggedErrors.begin(), other.loggedErrors.end());
        selected += other.selected;
        if (stoppedBecause.empty()) stoppedBecause = other.stoppedBecause;
    }
};

}  // namespace qel
