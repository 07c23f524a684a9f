/*
 * Turns the reports of the confirmation imports that a command ran into lines on the given stream.
 * Each report can give one line for the lines it kept aside and, when asked, one for an import
 * that stopped. The result tells the caller whether to exit 1.
 */
#include "cli/confirmation_lines.h"

#include <ostream>

#include "cli/cli_support.h"

namespace qel::cli {

bool reportConfirmations(const std::string& command, const std::vector<ConfirmationReport>& reports,
                         bool withFailures, std::ostream& out) {
    bool any = false;
    for (const ConfirmationReport& report : reports) {
        if (report.rejected > 0) {
            out << "qelorder " << command << ": " << report.rejected
                << (report.rejected == 1 ? " line" : " lines") << " of the confirmation file '" << report.file
                << "' not applied, kept in '" << report.rejectedFile
                << "' (qelorder log names each line and why)\n";
            any = true;
        }
        // A failure sets the result even when withFailures leaves it unprinted: cycle passes false
        // and reports the failed import among its own errors.
        if (!report.failure.empty()) {
            any = true;
            if (withFailures)
                out << "qelorder " << command << ": confirmation file '" << report.file
                    << "' not imported: " << oneLineCause(report.failure) << "\n";
        }
    }
    return any;
}

}  // namespace qel::cli
