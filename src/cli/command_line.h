// The whole qelorder command line: global options (--home, -v, --json, before or after the
// subcommand), --version, the subcommands, and the exit codes of usage errors.
//
// Exit codes: 0 the work succeeded, 1 it failed, 2 a usage error (unknown command or option, a
// bad value, no command), 75 another run holds the shop. A usage error prints one line on
// stderr ("qelorder: …"), naming the closest command for an unknown one.
#pragma once

#include <string>
#include <vector>

namespace qel::cli {

inline constexpr int kExitUsage = 2;
inline constexpr int kExitLeaseHeld = 75;

// The global options as given on the command line. runQelorder owns them for the run and hands
// them to the function of the command (CommandEntry in cli/commands.h).
struct GlobalOptions {
    std::string home;
    bool verbose = false;
    bool json = false;
    bool quiet = false;  // scheduled runs: no summary when there was nothing to do
};
// Runs qelorder with these arguments (without the program name); returns the exit code.
int runQelorder(const std::vector<std::string>& arguments);

// The known name closest to `given` (edit distance), or "" when none is close.
std::string closestName(const std::string& given, const std::vector<std::string>& names);

}  // namespace qel::cli
