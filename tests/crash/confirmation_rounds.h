// The crash harness's confirmation rounds: confirmation files with bad lines and elements at
// random places, imported by `qelorder confirm`, now and then killed and run again.
#pragma once

namespace qel::crash {

struct ConfirmationRounds {
    bool postgres = false;
    int rounds = 4;    // every other one killed at a random moment; EDI and XML in turn
    int orders = 300;  // confirmations per file, ten of them bad
    unsigned seed = 0;
};

// Prints one line per finding and a summary; 0 when every good entry was applied once and every
// bad one kept aside once, 1 otherwise.
int runConfirmationRounds(const ConfirmationRounds& settings);

}  // namespace qel::crash
