// What qelorder says about itself: the examples of each command and the environment variables in
// --help, `qelorder help CMD`, and the man page and bash completion generated from the same
// description of the command line (the build writes both with `qelorder help --man` and
// `qelorder help --bash-completion`).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace qel::cli {

// Adds the examples and the environment variables to the help of the app and its commands.
void addHelpTexts(CLI::App& app);

// The man page (roff) of the whole command line.
std::string manPage(CLI::App& app, const std::string& version);

// A bash completion script for the commands and their options.
std::string bashCompletion(CLI::App& app);

}  // namespace qel::cli
