// What the confirmation imports of this process did, for the command that ran them (confirm,
// cycle): each import leaves one report, which the command takes when its step is done.
//
// Rules: reports are kept in the order the imports ran, across threads (one lock); taking them
// empties the list. An import that found no file leaves no report.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel {

struct ConfirmationReport {
    std::string file;          // the confirmation file as configured
    size_t pairs = 0;          // pairs read (applied, or already applied by an earlier run)
    size_t rejected = 0;       // lines or elements not applied
    std::string rejectedFile;  // where they are kept, when rejected > 0
    std::string failure;       // why the import stopped (the file then stays); "" when it did not
};

void addConfirmationReport(ConfirmationReport report);
std::vector<ConfirmationReport> takeConfirmationReports();

}  // namespace qel
