// Keeping the lines of a confirmation file that were not applied, so that nothing of the file is
// lost when it is removed after its import.
//
// Rules: the lines the reader rejected and those the update could not apply go, in the order of
// the file, to "<localPath>.rejected", each as it was read and ended with CR LF. The file is
// appended to (never overwritten), a line it already holds is not added again (a file imported
// again after an interrupted run), and it is flushed to the disk before this returns; then each
// line gets one log entry naming its line number and its cause (the first 1,000 of a file; one
// entry counts the rest). A file that cannot be written raises, so that the confirmation file
// stays where it is.
#pragma once

#include <string>
#include <vector>

#include "confirmation/confirmation_map.h"

namespace qel {

struct KeptRejections {
    size_t lines = 0;  // lines or elements not applied (0: nothing written)
    std::string path;  // the .rejected file, when lines > 0
};

// sourcePath names the confirmation file in the log entries.
KeptRejections keepRejectedLines(const ConfirmationMap& confirmations,
                                 const std::vector<RejectedConfirmation>& rejected,
                                 const std::string& localPath, const std::string& sourcePath);

}  // namespace qel
