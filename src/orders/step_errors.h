// Turns the errors a step reported while it ran (lib/error_capture.h) into its report: each error
// as logged (StepReport::loggedErrors), as one plain line (StepReport::errors), and, when it
// concerns one order, as that order's refusal.
#pragma once

#include <string>
#include <vector>

#include "lib/error_capture.h"
#include "orders/step_report.h"

namespace qel {

// The cause in a framed error text: the innermost non-empty " DESC: " piece, or its first line.
std::string innermostCause(const std::string& text);

void addCapturedErrors(StepReport& report, const std::vector<CapturedError>& errors);

}  // namespace qel
