// qelorder cycle --dry-run: what one cycle would do now, read from the shop without changing it.
//
// Rules:
// - Nothing is written: no database row, no file (not even the "comm.yes" of the handshake) and
//   no log entry, unless a read fails. The run lease is not taken either: a plan reads a
//   snapshot, and waiting for a running cycle would only delay it.
// - Nothing on an FTP server is asked: a dry run works without the network. What depends on a
//   server (its handshake files, a confirmation file there) is named as not looked at.
// - The plan follows the cycle's order: each export-file definition (export, confirmation
//   import), then acknowledgements, allocation, the backend status pass and fulfilment; it also
//   names the lines ready to be charged, which `qelorder pay --ready` (not the cycle) takes.
#pragma once

#include <ostream>

namespace qel::cli {

// Prints the plan; returns the exit code (0, or 1 when the shop could not be read).
// With `json`, one JSON object instead of sentences (docs/json.md).
int printCyclePlan(std::ostream& out, bool json);

}  // namespace qel::cli
