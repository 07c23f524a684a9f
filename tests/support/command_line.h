// Running one subcommand of qelorder in the test process, as the command line would.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace qel::test {

// Adds the subcommand with `add`, parses `args` (the subcommand's name first) and runs it with
// `global` (--json, -v, --quiet); returns its exit code, -1 when nothing was parsed.
inline int runCommandLine(void (*add)(CLI::App&, cli::CommandList&), std::vector<std::string> args,
                          const cli::GlobalOptions& global = {}) {
    CLI::App app;
    cli::CommandList commands;
    add(app, commands);
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
    app.parse(args);
    return cli::runParsedCommand(commands, global);
}

}  // namespace qel::test
