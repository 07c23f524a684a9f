// Which outside systems of the shop are simulators: the card gateway and the backend ERP on a
// loopback address (qelorder-sim gateway, qelorder-sim backend serve; a gateway still named
// "simulator", the in-process one qelorder no longer holds, is shown too) and buyers' order
// request addresses on loopback. The sample shop
// marks itself (sales parameter "Sample shop"); any other shop that points its gateway or a
// buyer at a simulator would "charge" cards or "send" orders that go nowhere, and doctor fails it.
#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace qel::cli {

struct SimulatorUse {
    std::string what;    // "the card gateway is the in-process simulator (…)"
    bool mustBeReal;     // fails doctor on a shop that is not the sample
    std::string name;    // short, for the note of status and cycle: "the card gateway (simulator)"
};

// The simulators this shop uses; reading failures give none (the doctor's database check
// reports those).
std::vector<SimulatorUse> simulatorsInUse();

// Whether the shop is the sample shop (qelorder init --sample).
bool isSampleShop();

// The host of an http(s) URL ("" when it has none); loopback is told by isLoopbackHost of the
// requisition server, the one place that decides it.
std::string hostOfUrl(const std::string& url);

// One line on `out` naming the simulators in use that a real shop must not use, "qelorder
// <command>: note: simulators stand in for …"; nothing when there are none. Commands print it
// once per run.
void noteSimulators(const std::string& command, std::ostream& out = std::cerr);

}  // namespace qel::cli
