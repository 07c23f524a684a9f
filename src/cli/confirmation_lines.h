// What confirm and cycle say about the confirmation imports they ran: the lines kept aside and,
// for confirm, an import that stopped.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "confirmation/confirmation_report.h"

namespace qel::cli {

// One line per report with lines kept aside ("qelorder <command>: 10 lines of the confirmation
// file '<file>' not applied, kept in '<file>.rejected' …") and, with withFailures, one per
// import that stopped. True when there was any of either (the command then exits 1).
bool reportConfirmations(const std::string& command, const std::vector<ConfirmationReport>& reports,
                         bool withFailures, std::ostream& out);

}  // namespace qel::cli
