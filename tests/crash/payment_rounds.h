// The payment rounds of the crash harness: `qelorder pay --ready` killed at random moments and
// right after the gateway accepted a capture, and a gateway that accepts and then answers late
// or with garbage. The gateway simulator runs in the harness over HTTP on loopback and keeps a
// ledger of every capture it accepted, on disk before it replies: the truth the rounds check the
// shop database against after each recovery run.
#pragma once

namespace qel::crash {

struct PaymentRoundSettings {
    int kills = 6;    // pay --ready killed (at random moments and aimed)
    int aimed = 2;    // of those, killed right after the gateway accepted a capture
    int late = 2;     // replies that come after the client's time-out
    int garbage = 2;  // replies no client can read
    int ordersPerRound = 4;
    unsigned seed = 1;
    bool postgres = false;
    bool keep = false;
};

// The short version runs with the harness's default run; --full asks for 100 kills (25 aimed),
// 20 late and 20 unreadable replies.
PaymentRoundSettings fullPaymentRounds(unsigned seed, bool postgres, bool keep);

// Runs the rounds on a shop of their own, prints the counts; 0 when no order was charged twice
// and no accepted capture was left unrecorded, 1 otherwise, 2 when the rounds could not run.
int runPaymentRounds(const PaymentRoundSettings& settings);

}  // namespace qel::crash
