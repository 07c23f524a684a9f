// What one processing cycle did, step by step, as the steps themselves report it: the command
// line prints from it (counts, errors) and never from the log or from counting the shop.
#pragma once

#include <string>
#include <vector>

#include "orders/step_report.h"

namespace qel {

struct CycleReport {
    StepReport exported;      // the exports of every definition (orders new -> exported)
    StepReport confirmed;     // the confirmation imports (orders exported -> confirmed)
    StepReport acknowledged;  // the acknowledgements to buying organisations
    StepReport allocated;     // the allocation check (lines)
    StepReport billed;        // the backend status pass (lines)
    StepReport fulfilled;     // billing fulfilment (orders in fulfilment -> fulfilled)
    // Every error the cycle logged, its steps' included, each once and in the order logged.
    std::vector<std::string> errors;
    std::vector<StepError> loggedErrors;

    bool movedNothing() const {
        return exported.moved == 0 && confirmed.moved == 0 && acknowledged.moved == 0 && allocated.moved == 0 &&
               billed.moved == 0 && fulfilled.moved == 0;
    }
};

}  // namespace qel
