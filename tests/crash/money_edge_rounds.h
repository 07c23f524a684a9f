// The money-edge rounds of the crash harness, on a shop of their own with the gateway simulator
// (and its ledger) in the harness:
// - authorisation kills: `qelorder authorize` (a re-authorisation) and `qelorder serve` answering
//   a checkout's first authorisation are killed right after the gateway accepted the hold; the
//   same request is then made again, as an operator or a web shop would;
// - serve kills per money route (authorize, reauthorize, refund), each request with an
//   Idempotency-Key: serve is killed after the gateway accepted, started again, and the key is
//   sent again (and for a refund, the caller also gives up and tries a new key);
// - concurrent refunds: 20 refunds at once, half from the command line and half through the API,
//   against a gateway that accepts any amount: together they must stay within the capture.
// After each round the gateway's ledger is compared with the shop database.
#pragma once

namespace qel::crash {

struct MoneyRoundSettings {
    int authorisationKills = 4;  // aimed after an accepted (re-)authorisation, half of each kind
    int serveKillsPerRoute = 2;  // serve killed after the gateway accepted, per money route
    int refundRounds = 2;        // rounds of concurrent refunds of one capture
    int refundsPerRound = 10;
    unsigned seed = 1;
    bool postgres = false;
    bool keep = false;
};

// --full: 60 authorisation kills, 20 serve kills per route, 20 rounds of 20 concurrent refunds.
MoneyRoundSettings fullMoneyRounds(unsigned seed, bool postgres, bool keep);

// Prints the counts; 0 when no card was authorised twice, no key was left answering 409, no
// refund was made twice and no capture refunded above its amount; 1 otherwise, 2 when the rounds
// could not run.
int runMoneyEdgeRounds(const MoneyRoundSettings& settings);

}  // namespace qel::crash
