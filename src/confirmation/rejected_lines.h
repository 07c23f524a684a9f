// Keeping the lines of a confirmation file that the update could not apply, so that nothing of
// the file is lost when it is removed after its import.
//
// Rules: the lines are appended (never overwritten) to "<localPath>.rejected", each as it was
// read and ended with CR LF, and the file is closed before this returns; then each line gets one
// log entry naming its line number and its cause. A file that cannot be written raises, so that
// the confirmation file stays where it is.
#pragma once

#include <string>
#include <vector>

#include "confirmation/confirmation_map.h"

namespace qel {

// Returns the path of the file written ("" when nothing was rejected). sourcePath names the
// confirmation file in the log entries.
std::string keepRejectedLines(const ConfirmationMap& confirmations,
                              const std::vector<RejectedConfirmation>& rejected, const std::string& localPath,
                              const std::string& sourcePath);

}  // namespace qel
