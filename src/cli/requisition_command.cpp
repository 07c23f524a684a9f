// qelorder requisition FILE: the requisitions of one document (BizTalk XML) from a file, turned
// into orders as if they had been posted to `serve`.
#include <cerrno>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "lib/sales.h"
#include "platform/db/db_pool.h"
#include "platform/files/errno_text.h"
#include "platform/terminal_text.h"
#include "requisition/purvex.h"

namespace qel::cli {
namespace {

void printOutcome(const RequisitionOutcome& outcome, bool json) {
    if (json) {
        Json accepted = Json::array(), refused = Json::array();
        for (const auto& one : outcome.accepted)
            accepted.push_back({{"requisition_id", one.requisitionId}, {"order_id", one.orderId}});
        for (const auto& one : outcome.refused)
            refused.push_back({{"requisition_id", one.requisitionId},
                               {"duplicate", one.duplicate},
                               {"reason", one.reason}});
        printJson({{"accepted", accepted}, {"refused", refused}}, std::cout);
        return;
    }
    // The ids and reasons come from the sender's document: shown escaped.
    for (const auto& accepted : outcome.accepted)
        std::cout << "requisition " << terminalSafe(accepted.requisitionId) << " -> order "
                  << terminalSafe(accepted.orderId) << " (status 0)\n";
    for (const auto& refused : outcome.refused)
        std::cout << "requisition " << terminalSafe(refused.requisitionId)
                  << (refused.duplicate ? " duplicate: " : " refused: ") << terminalSafe(refused.reason)
                  << "\n";
}

int runRequisition(const std::string& file, bool json) {
    return runReporting("requisition", [&](int& code) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "qelorder requisition: cannot read " << file << ": " << errnoText(errno) << "\n";
            code = 1;
            return;
        }
        std::ostringstream text;
        text << in.rdbuf();
        // The look-ups the intake makes through the shop's components read in the document's own
        // transaction, on its session, instead of each on a session of its own.
        RequisitionOutcome outcome;
        inOneTransaction(Sls_ConnectionString(),
                         [&](DbSession&) { outcome = Purvex().ProcessRequisition(text.str()); });
        printOutcome(outcome, json);
        if (!outcome.refused.empty()) code = 1;
    });
}

}  // namespace

void addRequisitionCommand(CLI::App& app, CommandList& commands) {
    auto file = std::make_shared<std::string>();  // lives as long as the function that runs the command
    auto* requisition = app.add_subcommand("requisition", "turn the requisitions of a document into orders");
    requisition->add_option("FILE", *file, "requisition document (BizTalk XML)")->required();
    commands.emplace_back(requisition,
                          [file](const GlobalOptions& global) { return runRequisition(*file, global.json); });
}

}  // namespace qel::cli
