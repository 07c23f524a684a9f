// qelorder migrate --to URL: see below.
#include "cli/commands.h"

namespace qel::cli {

void addMigrateCommand(CLI::App&, CommandList&) {}

}  // namespace qel::cli
