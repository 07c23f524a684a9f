// qelorder confirm --bisid N: imports the backend's order confirmations of one export-file
// definition, with the definition's own settings, as the processing cycle does for each one.
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "host/home.h"
#include "lib/guard.h"
#include "lib/host/order_export_file.h"
#include "lib/order_process_classes.h"
#include "lib/sales.h"

namespace qel::cli {

namespace {

size_t logLineCount() {
    std::ifstream in(homeFolder() + "/log/qelorder.log");
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

int runConfirm(int64_t bisid) {
    int code = 0;
    runGuarded(
        [&] {
            auto definitions = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId);
            Recordset rows = definitions->GetAllInstances();
            while (!rows.eof() && textOrEmpty(rows.field("BISID")) != std::to_string(bisid)) rows.moveNext();
            if (rows.eof()) {
                std::cerr << "qelorder confirm: there is no export-file definition for BIS " << bisid << "\n";
                code = 1;
                return;
            }
            auto column = [&](const char* name) { return textOrEmpty(rows.field(name)); };
            const std::string file = column("CONFIRMATIONFILENAME");
            const size_t before = logLineCount();
            auto confirmation = Sls_GetComponent<WebOrderConfirmationOperations>(kWebOrderConfirmationProgId);
            confirmation->Run(column("BISID"), file, column("CONFIRMATIONMESSAGETYPE"),
                              column("EDIFIELDSEPARATOR"), column("USEFTP"), column("SYSTEM"),
                              column("SYSTEMPORT"), column("PROXYSERVER"), column("PROXYPORT"),
                              column("LOGIN"), column("PASSWORD"));
            const size_t written = logLineCount() - before;
            std::cout << "confirmation import for BIS " << bisid << " from '" << file << "' done: " << written
                      << " log entr" << (written == 1 ? "y" : "ies")
                      << " written (qelorder log shows them)\n";
        },
        [&](const ErrorState& failure) {
            std::cerr << "qelorder confirm: " << failure.Description << "\n";
            code = 1;
        });
    return code;
}

}  // namespace

void addConfirmCommand(CLI::App& app, CommandList& commands) {
    CLI::App* confirm = app.add_subcommand(
        "confirm", "import the backend's order confirmations of one export-file definition");
    auto bisid = std::make_shared<int64_t>(0);
    confirm->add_option("--bisid", *bisid, "BIS id of the export-file definition")->required();
    commands.emplace_back(confirm, [bisid] { return runConfirm(*bisid); });
}

}  // namespace qel::cli
