#include "cli/cli_support.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "cli/commands.h"
#include "host/korvex_log.h"
#include "platform/failure.h"

namespace qel::cli {

int runReporting(const std::string& command, const std::function<void(int& code)>& body) {
    int code = 0;
    runGuarded([&] { body(code); },
               [&](const ErrorState& failure) {
                   std::cerr << "qelorder " << command << ": " << failure.Description << "\n";
                   code = 1;
               });
    return code;
}

void addAllCommands(CLI::App& app, CommandList& commands) {
    addShopCommands(app, commands);
    addFtpCommand(app, commands);
    addExportCommand(app, commands);
    addConfirmCommand(app, commands);
    addBackendSimCommand(app, commands);
    addBackendErpCommand(app, commands);
    addBackendCommands(app, commands);
    addRequisitionCommands(app, commands);
    addPaymentCommands(app, commands);
}

int runParsedCommand(const CommandList& commands) {
    for (const auto& [command, run] : commands) {
        if (command->parsed()) return run();
    }
    return -1;
}

CLI::Validator positiveNumber() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            if (value.empty() || end != value.c_str() + value.size() || !(number > 0) || number > 1e9)
                return "must be a positive number";
            return "";
        },
        "POSITIVE");
}

size_t logEntryCount() {
    std::ifstream in(logFilePath());
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

std::string logEntriesText(size_t count) {
    return std::to_string(count) + (count == 1 ? " log entry" : " log entries");
}

}  // namespace qel::cli
