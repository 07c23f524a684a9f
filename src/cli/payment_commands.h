// The payment subcommands of qelorder, one file each:
//
//   qelorder pay ORDERID | pay --ready      charge one order, or every order ready to be charged
//                                           (pay_command.cpp)
//   qelorder authorize --request-id ID      re-authorise from a logged authorisation
//                                           (authorize_command.cpp)
//   qelorder refund --request-id ID --amount X                            (refund_command.cpp)
//   qelorder init-authorize FORM.json       first authorisation from an order form
//                                           (init_authorize_command.cpp)
//   qelorder payments ORDERID               the order's log rows, card numbers masked
//   qelorder payments reconcile             records accepted captures waiting in the journal, then
//                                           asks the gateway about payments of unknown outcome
//   qelorder payments reconcile --intent KEY --charged ID | --not-charged
//                                           settles one by hand from the gateway's own records
//                                           (payments_command.cpp)
//
// Each command keeps its options in a struct of its own that lives as long as the function that
// runs it; addPaymentCommands (commands.h) registers them in the order `--help` lists them.
#pragma once

#include <string>

#include "cli/commands.h"
#include "shopapi/shop_operations.h"

namespace qel::cli {

void addPayCommand(CLI::App& app, CommandList& commands);
void addAuthorizeCommand(CLI::App& app, CommandList& commands);
void addRefundCommand(CLI::App& app, CommandList& commands);
void addInitAuthorizeCommand(CLI::App& app, CommandList& commands);
void addPaymentsCommand(CLI::App& app, CommandList& commands);

// What a shop operation that did not end done says on stderr ("qelorder COMMAND: …"), and its
// exit code.
int reportEnd(const std::string& command, const OperationAnswer& answer);
// "request id ID" of an operation's answer, or "no request id".
std::string requestText(const OperationAnswer& answer);

}  // namespace qel::cli
