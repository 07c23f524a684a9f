// qelorder log: the log, readably.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "host/korvex_log.h"

namespace qel::cli {

namespace {

int runLog(size_t tail) {
    std::ifstream in(logFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const size_t start = tail > 0 && lines.size() > tail ? lines.size() - tail : 0;
    for (size_t i = start; i < lines.size(); ++i) {
        const auto entry = nlohmann::json::parse(lines[i], nullptr, false);
        if (entry.is_discarded()) continue;
        std::cout << readableLogEntry(entry.value("time", ""), entry.value("severity", int16_t{2}),
                                      entry.value("source", ""), entry.value("text", ""));
    }
    return 0;
}

}  // namespace

void addLogCommand(CLI::App& app, CommandList& commands) {
    auto* log = app.add_subcommand("log", "show the log readably");
    static size_t tail = 0;
    log->add_option("--tail", tail, "only the last N entries")->check(positiveNumber());
    commands.emplace_back(log, [] { return runLog(tail); });
}

}  // namespace qel::cli
