// qelorder export --bisid N: exports the submitted orders of one export-file definition, with
// the definition's own settings, as the processing cycle does for each one.
#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/staged_exports.h"
#include "host/home.h"
#include "lib/error_handling.h"
#include "lib/export_file_definition.h"
#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "orders/order_steps.h"
#include "lib/shop_home.h"

namespace qel::cli {

namespace {

int runExport(int64_t bisid, double waitSeconds, bool json) {
    return runHoldingLease("export", waitSeconds, [&](int& code) {
        const auto definition = findExportFileDefinition(bisid);
        if (!definition) {
            std::cerr << "qelorder export: there is no export-file definition for BIS " << bisid << "\n";
            code = 1;
            return;
        }
        const uint64_t errorsBefore = errorEntriesReported();
        auto exporter = Sls_GetComponent<ExportStep>(kWebOrderExportProgId);
        const StepReport report = exporter->exportOrders(*definition);
        const int64_t exported = report.moved;
        // The order count with its plural, e.g. 1 gives "1 order" and 3 gives "3 orders"; it is
        // reused by every message below.
        const std::string orders = std::to_string(exported) + " order" + (exported == 1 ? "" : "s");
        std::vector<std::string> errors;
        if (!report.stoppedBecause.empty()) {
            // Told by the export itself: a full disk may keep the log from taking a single line,
            // and the exit status must not depend on it.
            const int64_t waiting = std::max<int64_t>(0, report.selected - exported);
            // The orders that stay new are those selected but not moved: 5 selected and 3 moved
            // leaves 2, and the clamp keeps it at 0 should moved ever exceed selected.
            std::cerr << "qelorder export: " << orders << " of BIS " << bisid << " exported, then the export "
                      << "stopped: " << report.stoppedBecause << "; " << waiting
                      << (waiting == 1 ? " order stays" : " orders stay") << " new for the next run\n";
            code = 1;
            // In text mode a stopped export ends with that single line; in JSON mode the stop
            // reason becomes the first error and the JSON is still printed.
            if (!json) return;
            errors.push_back(report.stoppedBecause);
        }
        for (const std::string& error : errorLines(report.loggedErrors)) errors.push_back(error);
        // This is checked only when no error line was gathered, so it flags errors that were
        // counted but whose text the log could not take.
        if (errors.empty() && errorEntriesReported() != errorsBefore)
            errors.push_back("the export reported errors that the log could not take (see above)");
        if (json) {
            // The staged file is looked up only for an FTP definition that had errors; in every
            // other case the JSON carries null for it.
            const auto staged = errors.empty() || !definition->ftp.ftpMode()
                                    ? std::nullopt
                                    : stagedExportFileOf(std::to_string(bisid));
            printJson({{"bisid", bisid},
                       {"exported", exported},
                       {"file", definition->fileName},
                       {"ftp", definition->ftp.ftpMode()},
                       {"staged", staged ? Json(*staged) : Json(nullptr)},
                       {"errors", errors}},
                      std::cout);
            // When the export stopped, its line has already gone to stderr, so the error lines are
            // not printed there a second time.
            if (code == 0)
                for (const std::string& error : errors) std::cerr << "qelorder export: ERROR in " << error << "\n";
            if (!errors.empty()) code = 1;
            return;
        }
        // With FTP and errors, the staged path is named, or the staging folder itself when no
        // staged file is found for this BIS.
        if (!errors.empty() && definition->ftp.ftpMode()) {
            // The staged file stays and goes up with the next run; the scheduler must still learn
            // that the backend has not got it.
            const auto staged = stagedExportFileOf(std::to_string(bisid));
            std::cerr << "qelorder export: " << orders << " exported, staged in '"
                      << staged.value_or(ShopHome::current().ediStagingFolder())
                      << "', not delivered (the next run uploads it): " << errors.front() << "\n";
            code = 1;
            return;
        }
        for (const std::string& error : errors) std::cerr << "qelorder export: ERROR in " << error << "\n";
        if (!errors.empty()) code = 1;
        // This summary is also printed when a local export logged errors; those errors have
        // already set the exit code to 1.
        std::cout << orders << " of BIS " << bisid << " exported to '" << definition->fileName << "' (status "
                  << orderStatusLabel(Variant(toNumber(OrderStatus::Exported))) << ")\n";
    });
}

}  // namespace

void addExportCommand(CLI::App& app, CommandList& commands) {
    CLI::App* exportCommand =
        app.add_subcommand("export", "export the submitted orders of one export-file definition");
    // The parsed values sit in shared pointers so they outlive this function and are read by the
    // command lambda after CLI11 has parsed into them.
    auto bisid = std::make_shared<int64_t>(0);
    exportCommand->add_option("--bisid", *bisid, "BIS id of the export-file definition")->required();
    auto wait = std::make_shared<double>(0);
    addWaitOption(exportCommand, *wait);
    commands.emplace_back(exportCommand, [bisid, wait](const GlobalOptions& global) {
        return runExport(*bisid, *wait, global.json);
    });
}

}  // namespace qel::cli
