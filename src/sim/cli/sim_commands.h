// The subcommands of qelorder-sim, the program that plays what lies outside the shop: the
// backend ERP (its EDI process and its answers to allocation and billing), the card payment
// gateway and a buying organisation. The product, qelorder, holds none of them.
//
//   qelorder-sim [--home DIR] [-v] backend [--once | --every D] [--stop | --resume]
//   qelorder-sim [--home DIR] backend erp [--product P | --order ID] [--allocate …] [--clear]
//   qelorder-sim [--home DIR] backend serve [--listen ADDRESS:PORT] [--latency MS]
//   qelorder-sim gateway --port P [--address A] [--ledger FILE] [--latency MS] [--fault …]
//   qelorder-sim buyer [--port P] [--status N | --silent] [--count N] | --post URL | --save FILE
//
// Each command file adds its subcommand with one options struct that lives as long as the parse
// and appends the function that runs it; a function returns the process exit code and prints its
// own errors as "qelorder-sim <command>: <cause>".
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel::sim::cli {

struct SimCommand {
    CLI::App* command = nullptr;
    std::function<int()> run;
    bool needsShop = false;  // works on the shop's export-file definitions and orders
};
using SimCommandList = std::vector<SimCommand>;

// The options structs of the commands, owned here so that no command keeps a function static.
struct SimOptionStore {
    std::vector<std::shared_ptr<void>> held;
    template <typename T>
    T& make() {
        auto options = std::make_shared<T>();
        held.push_back(options);
        return *options;
    }
};

void addBackendCommand(CLI::App& app, SimCommandList& commands, SimOptionStore& store);
void addGatewayCommand(CLI::App& app, SimCommandList& commands, SimOptionStore& store);
void addBuyerCommand(CLI::App& app, SimCommandList& commands, SimOptionStore& store);

// Runs a command's body; a failure prints "qelorder-sim <command>: " + its cause on stderr and
// gives exit code 1. The body may set a non-zero code itself.
int runSimReporting(const std::string& command, const std::function<void(int& code)>& body);

// Waits until SIGINT or SIGTERM, or until done() says so.
void waitForStopSignal(const std::function<bool()>& done = [] { return false; });
bool stopSignalled();

// Runs qelorder-sim with these arguments (without the program name); returns the exit code.
int runQelorderSim(const std::vector<std::string>& arguments);

}  // namespace qel::sim::cli
