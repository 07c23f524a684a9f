// qelorder: the command line of the order-processing component; see cli/command_line.h.
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/home.h"

int main(int argc, char** argv) {
    qel::restrictNewFileModes();
    return qel::cli::runQelorder(std::vector<std::string>(argv + 1, argv + argc));
}
