// What qelorder says about itself: the examples of each command and the environment variables in
// --help, `qelorder help CMD`, and the man page and bash completion generated from the same
// description of the command line (the build writes both with `qelorder help --man` and
// `qelorder help --bash-completion`).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace qel::cli {

// The commands that take the shop-wide run lease first and exit 75 while another run holds it
// (`--wait S` waits for it), and those that claim the orders they work on instead and never exit
// 75: the man page, `qelorder help` and docs/operations.md say the same.
const std::vector<std::string>& leaseTakingCommands();
const std::vector<std::string>& orderClaimingCommands();
// The exit status 75 in words, naming both lists.
std::string leaseExitText();

// Adds the examples and the environment variables to the help of the app and its commands.
void addHelpTexts(CLI::App& app);

// The man page (roff) of the whole command line.
std::string manPage(CLI::App& app, const std::string& version);

// A bash completion script for the commands and their options.
std::string bashCompletion(CLI::App& app);

}  // namespace qel::cli
