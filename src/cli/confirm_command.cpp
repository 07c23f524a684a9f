// qelorder confirm --bisid N: imports the backend's order confirmations of one export-file
// definition, with the definition's own settings, as the processing cycle does for each one.
#include <iostream>
#include <memory>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/confirmation_lines.h"
#include "cli/json_output.h"
#include "confirmation/confirmation_report.h"
#include "host/korvex_log.h"
#include "lib/export_file_definition.h"
#include "lib/order_process_classes.h"
#include "lib/sales.h"
#include "orders/order_steps.h"

namespace qel::cli {

namespace {

// Runs under the shop's run lease, so a held lease ends with exit code 75 before any import; a
// missing export-file definition gives exit code 1 and nothing is imported.
int runConfirm(int64_t bisid, double waitSeconds, bool json) {
    return runHoldingLease("confirm", waitSeconds, [&](int& code) {
        const auto definition = findExportFileDefinition(bisid);
        if (!definition) {
            std::cerr << "qelorder confirm: there is no export-file definition for BIS " << bisid << "\n";
            code = 1;
            return;
        }
        // Baseline of the log counter; the difference after the import is this run's entries, e.g.
        // 120 before and 123 after gives "3 log entries".
        const uint64_t logged = logEntriesWritten();
        auto confirmation = Sls_GetComponent<ConfirmationStep>(kWebOrderConfirmationProgId);
        // Reports already collected are taken and dropped, so the take after the import holds only
        // this import's reports.
        takeConfirmationReports();
        const StepReport report = confirmation->importConfirmations(*definition);
        const std::vector<ConfirmationReport> reports = takeConfirmationReports();
        // Rejections are printed on stderr, and a true result makes the exit code 1 while the
        // counts are still printed.
        if (reportConfirmations("confirm", reports, true, std::cerr)) code = 1;
        const int64_t confirmed = report.moved;
        // Nested failures collapse to one line each; any remaining error makes the exit code 1.
        const std::vector<std::string> errors = errorLines(report.loggedErrors);
        for (const std::string& error : errors) std::cerr << "qelorder confirm: ERROR in " << error << "\n";
        if (!errors.empty()) code = 1;
        const size_t written = logEntriesWritten() - logged;
        if (json) {
            size_t rejected = 0;
            Json rejectedFiles = Json::array();
            // Rejections are summed over all reports, but only files with at least one rejection
            // are listed: reports with 2 and 0 rejected give 2 and one file.
            for (const ConfirmationReport& kept : reports) {
                rejected += kept.rejected;
                if (kept.rejected > 0) rejectedFiles.push_back(kept.rejectedFile);
            }
            printJson({{"bisid", bisid},
                       {"confirmed", confirmed},
                       {"file", definition->confirmationFileName},
                       {"rejected", rejected},
                       {"rejected_files", rejectedFiles},
                       {"errors", errors},
                       {"log_entries", written}},
                      std::cout);
            // The JSON object replaces both text lines.
            return;
        }
        std::cout << "confirmation import for BIS " << bisid << " from '" << definition->confirmationFileName
                  << "' done: " << logEntriesText(written)
                  << " written (qelorder log shows them)\n";
        std::cout << "confirm: " << confirmed << (confirmed == 1 ? " order" : " orders") << " of BIS "
                  << bisid << " confirmed\n";
    });
}

}  // namespace

void addConfirmCommand(CLI::App& app, CommandList& commands) {
    CLI::App* confirm = app.add_subcommand(
        "confirm", "import the backend's order confirmations of one export-file definition");
    // The options bind to shared storage that the run function copies, so the parsed values
    // outlive this function.
    auto bisid = std::make_shared<int64_t>(0);
    confirm->add_option("--bisid", *bisid, "BIS id of the export-file definition")->required();
    auto wait = std::make_shared<double>(0);
    addWaitOption(confirm, *wait);
    commands.emplace_back(confirm, [bisid, wait](const GlobalOptions& global) {
        return runConfirm(*bisid, *wait, global.json);
    });
}

}  // namespace qel::cli
