// qelorder order-request --basket ORDERID [--timeout S]: a basket out to its buying organisation
// as an order request.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "platform/terminal_text.h"
#include "shopapi/shop_operations.h"

namespace qel::cli {
namespace {

// Filled by CLI11 while parsing and read only when the command runs; timeOut stays 30 seconds when
// --timeout is not given.
struct OrderRequestOptions {
    std::string basket;
    int32_t timeOut = 30;
};

// Runs inside runReporting, which hands in the exit code to set: a failed operation prints its
// terminal-safe error and takes its code from exitCodeOf, and a done one names the partner from
// the answer's "partner" field.
int runOrderRequest(const std::string& basketId, int32_t timeOut) {
    return runReporting("order-request", [&](int& code) {
        const OperationAnswer answer = sendOrderRequest(basketId, timeOut);
        if (answer.end != OperationEnd::Done) {
            std::cerr << "qelorder order-request: " << terminalSafe(answer.error) << "\n";
            code = exitCodeOf(answer);
            return;
        }
        std::cout << "basket " << basketId << " sent as an order request to business partner "
                  << answer.result.at("partner").get<std::string>() << "\n";
    });
}

}  // namespace

void addOrderRequestCommand(CLI::App& app, CommandList& commands) {
    // Shared ownership: the option bindings write into this struct and the command lambda copies
    // the pointer, so the values outlive this function.
    auto held = std::make_shared<OrderRequestOptions>();  // lives as long as the function that runs the command
    auto* orderRequest = app.add_subcommand("order-request", "send a basket to its buying organisation");
    orderRequest->add_option("--basket", held->basket, "order id of the basket")->required();
    orderRequest->add_option("--timeout", held->timeOut, "seconds to wait for the answer (default 30)")
        ->check(nonNegativeNumber());
    // The lambda reads held when the command runs, after parsing, so it passes the parsed values
    // and not the defaults.
    commands.emplace_back(orderRequest, [held] { return runOrderRequest(held->basket, held->timeOut); });
}

}  // namespace qel::cli
