// qelorder export --bisid N: exports the submitted orders of one export-file definition, with
// the definition's own settings, as the processing cycle does for each one.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "export/web_order_export.h"
#include "lib/guard.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"

namespace qel::cli {

namespace {

int runExport(int64_t bisid) {
    int code = 0;
    runGuarded(
        [&] {
            auto definitions = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId);
            Recordset rows = definitions->GetAllInstances();
            while (!rows.eof() && textOrEmpty(rows.field("BISID")) != std::to_string(bisid)) rows.moveNext();
            if (rows.eof()) {
                std::cerr << "qelorder export: there is no export-file definition for BIS " << bisid << "\n";
                code = 1;
                return;
            }
            auto column = [&](const char* name) { return textOrEmpty(rows.field(name)); };
            auto exporter = Sls_GetComponent<WebOrderExport>(kWebOrderExportProgId);
            exporter->Run(column("BISID"), column("FILENAME"), column("EXPORTMESSAGETYPE"),
                          column("EDIFIELDSEPARATOR"), column("EDIESCAPESEPARATOR"), column("USEFTP"),
                          column("SYSTEM"), column("SYSTEMPORT"), column("PROXYSERVER"), column("PROXYPORT"),
                          column("LOGIN"), column("PASSWORD"));
            const int32_t exported = exporter->lastExportedCount();
            std::cout << exported << " order" << (exported == 1 ? "" : "s") << " of BIS " << bisid
                      << " exported to '" << column("FILENAME") << "' (status 1)\n";
        },
        [&](const ErrorState& failure) {
            std::cerr << "qelorder export: " << failure.Description << "\n";
            code = 1;
        });
    return code;
}

}  // namespace

void addExportCommand(CLI::App& app, CommandList& commands) {
    CLI::App* exportCommand =
        app.add_subcommand("export", "export the submitted orders of one export-file definition");
    auto bisid = std::make_shared<int64_t>(0);
    exportCommand->add_option("--bisid", *bisid, "BIS id of the export-file definition")->required();
    commands.emplace_back(exportCommand, [bisid] { return runExport(*bisid); });
}

}  // namespace qel::cli
