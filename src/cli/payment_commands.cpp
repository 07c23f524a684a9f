/*
 * Holds the payment subcommands' shared reporting helpers and registers all five payment
 * subcommands with the CLI app.
 */
#include "cli/payment_commands.h"

#include <iostream>

#include "platform/terminal_text.h"

namespace qel::cli {

// Prints only when the operation did not end Done, but always returns exitCodeOf, so callers can
// use the return value as their exit code in every case.
int reportEnd(const std::string& command, const OperationAnswer& answer) {
    if (answer.end != OperationEnd::Done)
        std::cerr << "qelorder " << command << ": " << terminalSafe(answer.error) << "\n";
    return exitCodeOf(answer);
}

std::string requestText(const OperationAnswer& answer) {
    // A missing or non-string request_id falls back to a null value and reads as "no request id".
    const auto id = answer.result.value("request_id", nlohmann::ordered_json());
    return id.is_string() ? "request id " + id.get<std::string>() : "no request id";
}

// The call order here is the order in which `--help` lists the subcommands.
void addPaymentCommands(CLI::App& app, CommandList& commands) {
    addPayCommand(app, commands);
    addAuthorizeCommand(app, commands);
    addRefundCommand(app, commands);
    addInitAuthorizeCommand(app, commands);
    addPaymentsCommand(app, commands);
}

}  // namespace qel::cli
