// qelorder refund --request-id ID --amount X: refunds part or all of a logged capture.
#include <iostream>

#include "cli/cli_support.h"
#include "cli/payment_commands.h"
#include "payment/payment_values.h"

namespace qel::cli {

namespace {

struct RefundOptions {
    std::string requestId;
    std::string amount;
};

int runRefund(const std::string& requestId, const std::string& amountText) {
    return runReporting("refund", [&](int& code) {
        const OperationAnswer answer = refund(requestId, amountText);
        if (answer.end == OperationEnd::BadInput || answer.end == OperationEnd::NotFound) {
            code = reportEnd("refund", answer);
            return;
        }
        std::cout << (answer.result.at("refunded").get<bool>() ? "refunded " : "refund refused: ")
                  << qel::amountText(answer.result.at("amount").get<double>()) << ", " << requestText(answer) << "\n";
        // Why, with the amounts when the shop refused it as above what is left of the capture.
        code = reportEnd("refund", answer);
    });
}

}  // namespace

void addRefundCommand(CLI::App& app, CommandList& commands) {
    auto options = std::make_shared<RefundOptions>();
    auto* refund = app.add_subcommand("refund", "refund part or all of a logged capture");
    refund->add_option("--request-id", options->requestId, "BILL_REQUEST_ID of the capture")->required();
    refund->add_option("--amount", options->amount, "the amount to refund, e.g. 12.5")->required();
    commands.emplace_back(refund, [options] { return runRefund(options->requestId, options->amount); });
}

}  // namespace qel::cli
