// The import run of one export-file definition's confirmation file: the file found (in its
// local folder, or fetched over FTP into the temporary EDI folder), read as XML when the message
// type is exactly "1" and else as EDI lines, its pairs applied (confirmation_update.h), the lines
// not applied kept aside (rejected_lines.h), and the file removed at its source.
//
// Rules:
// - run never raises: a failure is logged ("QelOrderProcess.WebOrderConfirmation.Run") and
//   reported, and the confirmation file then stays where it is, so that the next cycle reads it
//   again (orders already moved on are not changed twice).
// - A file is removed at its source only when it held at least one pair or rejected line; a
//   file that cannot be read (an XML document that does not parse) stays.
// - A local confirmation folder that is missing, not a folder or not readable is a failure (a
//   missing file in a folder that is there is not).
// - Each import that found a file, or failed, leaves a ConfirmationReport (confirmation_report.h).
// - The object keeps its connection string between runs (asked once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confirmation/confirmation_map.h"
#include "lib/export_file_definition.h"
#include "orders/step_report.h"

namespace qel {

class ConfirmationImport {
public:
    // The orders it confirmed (moved), the pairs it read (selected), the errors it logged, and
    // why it stopped (stoppedBecause).
    StepReport run(const ExportFileDefinition& definition);
    // Applies the pairs (confirmation_update.h) on the shop; what it moves counts in run's report.
    std::vector<RejectedConfirmation> apply(const ConfirmationMap& confirmations);
    // The shop's connection string, asked once ("WebOrderConfirmation.ConnectionString" on failure).
    std::string connectionString();

private:
    std::string connectionString_;
    int64_t confirmedCount_ = 0;  // orders apply moved and committed in this import
};

}  // namespace qel
