#include "cli/cli_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/log_filter.h"
#include "cli/log_view.h"
#include "ftp/wininet_errors.h"
#include "host/home.h"
#include "host/korvex_log.h"
#include "host/shop_check.h"
#include "lib/sales.h"
#include "orders/step_errors.h"
#include "platform/failure.h"
#include "platform/db/run_lease.h"
#include "platform/terminal_text.h"

namespace qel::cli {

int runReporting(const std::string& command, const std::function<void(int& code)>& body) {
    int code = 0;
    runGuarded([&] { body(code); },
               [&](const ErrorState& failure) {
                   std::cerr << "qelorder " << command << ": "
                             << terminalSafe(oneLineCause(failure.Description)) << "\n";
                   code = 1;
               });
    return code;
}

void addAllCommands(CLI::App& app, CommandList& commands) {
    addInitCommand(app, commands);
    addCycleCommand(app, commands);
    addStatusCommand(app, commands);
    addLogCommand(app, commands);
    addShowCommand(app, commands);
    addFtpCommand(app, commands);
    addExportCommand(app, commands);
    addConfirmCommand(app, commands);
    addBisCommand(app, commands);
    addBackendCommands(app, commands);
    addServeCommand(app, commands);
    addRequisitionCommand(app, commands);
    addOrderRequestCommand(app, commands);
    addAcknowledgeCommand(app, commands);
    addTokenCommand(app, commands);
    addPaymentCommands(app, commands);
    addDoctorCommand(app, commands);
    addMigrateCommand(app, commands);
}

int runHoldingLease(const std::string& command, double waitSeconds,
                    const std::function<void(int& code)>& body) {
    std::optional<RunLease> lease;
    LeaseHolder holder;
    int code = runReporting(
        command, [&](int&) { lease = RunLease::acquire(Sls_ConnectionString(), waitSeconds, holder); });
    if (code != 0) return code;
    if (!lease) {
        std::cerr << "qelorder " << command << ": " << holder.message() << "\n";
        return kExitLeaseHeld;
    }
    return runReporting(command, body);
}

void addWaitOption(CLI::App* command, double& waitSeconds) {
    command->add_option("--wait", waitSeconds, "seconds to wait while another run holds the shop (default 0)")
        ->check(nonNegativeNumber());
}

std::string oneLineCause(const std::string& text) {
    std::string cause = innermostCause(text);
    // The FTP class's causes name WinInet numbers, which the log keeps; people get the words too.
    static const std::regex kWinInetNumber("returned error code ([0-9]{1,6})");
    if (std::smatch number; std::regex_search(cause, number, kWinInetNumber)) {
        const std::string_view words = winInetErrorText(std::stoi(number[1].str()));
        if (!words.empty()) cause += " (" + std::string(words) + ")";
    }
    return cause;
}

namespace {

struct ErrorLine {
    std::string line;   // "<source>: <cause>", naming its order when the text does not
    std::string cause;  // the innermost cause alone
};

// An ERROR entry as one line.
ErrorLine errorLineOfEntry(const nlohmann::json& entry) {
    std::string message = entryMessage(entry);
    const std::string order = entry.value("order", "");
    if (!order.empty() && message.find(order) == std::string::npos) message = order + ": " + message;
    return ErrorLine{terminalSafe(message), oneLineCause(entry.value("text", ""))};
}

// One failure passed on through several layers is one line: an entry whose cause the entry
// before began with is left out.
void addErrorLine(std::vector<std::string>& lines, std::string& lastCause, ErrorLine error) {
    const bool repeat = !lines.empty() && !error.cause.empty() && lastCause.rfind(error.cause, 0) == 0;
    lastCause = std::move(error.cause);
    if (!repeat) lines.push_back(std::move(error.line));
}

}  // namespace

std::vector<std::string> errorLines(const std::vector<StepError>& errors) {
    std::vector<std::string> lines;
    std::string lastCause;
    for (const StepError& error : errors) {
        nlohmann::json entry = {{"source", error.source}, {"text", error.text}, {"severity", 0}};
        if (!error.order.empty()) entry["order"] = error.order;
        addErrorLine(lines, lastCause, errorLineOfEntry(entry));
    }
    return lines;
}

std::string causeLine(const std::string& object, const std::string& cause) {
    return terminalSafe(object + ": " + cause);
}

int runParsedCommand(const CommandList& commands, const GlobalOptions& global) {
    for (const auto& [command, run, needsShop] : commands) {
        if (!command->parsed()) continue;
        // --json is offered or refused per top-level command ("token list" is "token").
        const CLI::App* topLevel = command;
        while (topLevel->get_parent() != nullptr && topLevel->get_parent()->get_parent() != nullptr)
            topLevel = topLevel->get_parent();
        if (global.json && !offersJson(topLevel->get_name())) {
            std::cerr << "qelorder " << topLevel->get_name()
                      << ": --json is not offered by this command (docs/json.md lists the commands that "
                         "offer it)\n";
            return kExitUsage;
        }
        // A command on a home that is no working shop stops here with one line, before it
        // creates, opens or logs anything.
        if (needsShop) {
            ShopAccess access;
            access.home = homeFolder();
            if (const ShopCheck check = checkShop(access); !check.ok) {
                std::cerr << "qelorder " << command->get_name() << ": " << check.cause << "\n";
                return 1;
            }
        }
        return run(global);
    }
    return -1;
}

namespace {

// A number up to a billion, above zero (or at least zero): CLI11's own checks answer a bad value
// with a range hundreds of digits long.
CLI::Validator numberCheck(bool zeroAllowed) {
    return CLI::Validator(
        [zeroAllowed](std::string& value) -> std::string {
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            const bool inRange = zeroAllowed ? number >= 0 : number > 0;
            if (value.empty() || end != value.c_str() + value.size() || !inRange || number > 1e9)
                return zeroAllowed ? "must be zero or a positive number" : "must be a positive number";
            return "";
        },
        zeroAllowed ? "NON-NEGATIVE" : "POSITIVE");
}

}  // namespace

CLI::Validator positiveNumber() {
    return numberCheck(false);
}
CLI::Validator nonNegativeNumber() {
    return numberCheck(true);
}

std::string logEntriesText(size_t count) {
    return std::to_string(count) + (count == 1 ? " log entry" : " log entries");
}

}  // namespace qel::cli
