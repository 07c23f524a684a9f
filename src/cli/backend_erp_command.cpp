// qelorder backend-sim erp: shows and sets what the simulated backend ERP remembers and how it
// answers the allocation and order-status interfaces.
//
//   qelorder backend-sim erp                                   show behaviour and sales order lines
//   qelorder backend-sim erp --product PART|--order ID
//       [--allocate now|never|N] [--billing-reason 0|20|30|40|50|60|100] [--kx-error 0-5]
//   qelorder backend-sim erp [--product PART|--order ID] --clear
//   qelorder backend-sim erp --latency MS                      every backend call answers after MS
//
// --allocate N allocates a line at its N-th attempt. --order takes a web order id or a sales
// order number; an order's settings win over its products'.
#include <iomanip>
#include <iostream>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "platform/failure.h"
#include "sim/backend/erp_state.h"

namespace qel::cli {

namespace {

// Filled by the parser. allocate stays text because it is a word or a number. The optionals tell
// "not given" apart from 0, so --billing-reason 0 and --kx-error 0 are still passed on.
struct ErpOptions {
    std::string product;
    std::string order;
    std::string allocate;
    std::optional<int32_t> billingReason;
    std::optional<int32_t> kxError;
    bool clear = false;
    std::optional<int> latencyMs;
};

// Joins only the parts that are set, with ", " between them. For example, billing reason 20 with
// kx error 3 gives "billing refused with reason 20, kx error 3". A behaviour with nothing shown,
// including one whose only setting is kx error 0, reads "default".
std::string behaviourText(const sim::ErpBehaviour& behaviour) {
    std::string text;
    // The separator goes in only when text already holds a part, so the first part never starts
    // with ", ".
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (behaviour.allocation) add("allocation " + sim::allocationText(behaviour));
    if (behaviour.billingReason) {
        add(*behaviour.billingReason == 0
                ? std::string("billing step accepted")
                : "billing refused with reason " + std::to_string(*behaviour.billingReason));
    }
    // A kx error of 0 means no error, so it is left out like an unset one.
    if (behaviour.kxError && *behaviour.kxError != 0) add("kx error " + std::to_string(*behaviour.kxError));
    return text.empty() ? "default" : text;
}

// Prints every stored behaviour and then every sales order line that ErpState keeps, reading both
// from the same state object.
void show(sim::ErpState& erp) {
    std::cout << "behaviour (anything unset: allocate at once, accept the billing step):\n";
    const auto behaviours = erp.behaviours();
    if (behaviours.empty()) std::cout << "  default for every product and order\n";
    for (const auto& behaviour : behaviours)
        std::cout << "  " << behaviour.scope << " " << behaviour.key << ": " << behaviourText(behaviour)
                  << "\n";
    std::cout << "sales order lines:\n";
    Recordset lines = erp.lines();
    if (lines.isEmpty())
        std::cout << "  none yet (the backend simulator keeps them when it confirms an export)\n";
    // The lines are walked with the recordset cursor; an empty set skips the loop after the "none
    // yet" note.
    for (; !lines.eof(); lines.moveNext()) {
        const auto text = [&](const char* name) { return textOrEmpty(lines.field(name)); };
        // The count is used twice: once as printed and once to pick "attempt" or "attempts" (1
        // gives "1 attempt").
        const int32_t attempts = lines.field("ATTEMPTS").toInt32();
        // std::left stays set on the stream, so each setw pads its column on the right to a fixed
        // width.
        std::cout << "  " << std::left << std::setw(11) << text("SALESORDERNR") << std::setw(8)
                  << text("WEBORDERID") << "BIS " << std::setw(3) << text("BISID") << "line " << std::setw(4)
                  << text("LINENR") << std::setw(10) << text("PARTNUMBER")
                  << (lines.field("ALLOCATED").toInt32() != 0 ? "allocated" : "not allocated") << " ("
                  << attempts << (attempts == 1 ? " attempt" : " attempts") << ")";
        // A STEP of 0 is left out of the line, so only lines with a billing step show one.
        if (lines.field("STEP").toInt32() != 0) std::cout << ", billing step " << text("STEP");
        std::cout << "\n";
    }
}

// The checks run in this order: latency first, then --clear, then a listing when nothing is to be
// set, then setting a behaviour. A usage error sets code 2.
int runErp(const ErpOptions& options) {
    return runReporting("backend-sim erp", [&](int& code) {
        sim::ErpState erp;
        if (options.latencyMs) {
            erp.setLatencyMs(*options.latencyMs);
            std::cout << "every allocation and billing-step call answers after " << *options.latencyMs << " ms\n";
            // Latency alone ends here, so it does not also print the listing. If other options are
            // given as well, they are handled below.
            if (options.allocate.empty() && !options.billingReason && !options.kxError && !options.clear) return;
        }
        // Only --allocate, --billing-reason and --kx-error count as setting. --product or --order
        // on its own falls through to the listing.
        const bool setting = !options.allocate.empty() || options.billingReason || options.kxError;
        // --product wins when given. Otherwise the scope is "order", and the key may be empty if
        // neither option was given.
        const std::string scope = options.product.empty() ? "order" : "product";
        const std::string key = options.product.empty() ? options.order : options.product;
        // --clear takes priority over any setting options given with it. With no key it clears
        // every behaviour.
        if (options.clear) {
            if (key.empty()) {
                erp.clearAllBehaviour();
                std::cout << "every behaviour cleared\n";
            } else {
                erp.clearBehaviour(scope, key);
                std::cout << scope << " " << key << ": back to the default\n";
            }
            return;
        }
        if (!setting) {
            show(erp);
            return;
        }
        if (key.empty()) {
            std::cerr << "qelorder backend-sim erp: name a --product or an --order to set its behaviour\n";
            code = 2;
            return;
        }
        // Allocation and attempts start unset. Billing reason and kx error are copied as given, so
        // unset ones stay unset.
        sim::ErpBehaviour behaviour{scope, key, {}, {}, options.billingReason, options.kxError};
        // "at-once" is accepted as the same as "now"; the option check lets both through.
        if (options.allocate == "now" || options.allocate == "at-once") {
            behaviour.allocation = sim::ErpAllocation::AtOnce;
        } else if (options.allocate == "never") {
            behaviour.allocation = sim::ErpAllocation::Never;
        } else if (!options.allocate.empty()) {
            // Any other text has passed the positiveNumber check. For example, "3" gives
            // AfterAttempts with attempts 3, so the line is allocated at its third attempt.
            behaviour.allocation = sim::ErpAllocation::AfterAttempts;
            behaviour.attempts = Variant(options.allocate).toInt32();
            // This guards the N below 1 that the conversion can give. Such a value is raised as an
            // InvalidCall failure instead of being stored.
            if (*behaviour.attempts < 1)
                raiseFailure(errnum::InvalidCall, "--allocate N needs N of 1 or more");
        }
        // After storing, the state is read back and this scope and key are printed as the state
        // now holds them.
        erp.setBehaviour(behaviour);
        for (const auto& stored : erp.behaviours()) {
            if (stored.scope == scope && stored.key == key)
                std::cout << scope << " " << key << ": " << behaviourText(stored) << "\n";
        }
    });
}

}  // namespace

// options is static, so it outlives this function and the run lambda needs no capture.
void addBackendErpCommand(CLI::App& app, CommandList& commands) {
    static ErpOptions options;
    CLI::App* parent = app.get_subcommand("backend-sim");
    auto* command = parent->add_subcommand("erp", "show or set the simulated backend ERP's answers");
    auto* product = command->add_option("--product", options.product, "a part number");
    auto* order = command->add_option("--order", options.order, "a web order id or a sales order number");
    // A behaviour belongs to either a product or an order, never both.
    product->excludes(order);
    command->add_option("--allocate", options.allocate, "now, never, or N: allocate at the N-th attempt")
        ->check(CLI::IsMember({"now", "at-once", "never"}) | positiveNumber());
    command
        ->add_option("--billing-reason", options.billingReason,
                     "0 accepts the billing step; 20, 30, 40, 50, 60 or 100 refuse it")
        ->check(CLI::IsMember({0, 20, 30, 40, 50, 60, 100}));
    command->add_option("--kx-error", options.kxError, "answer every allocation with error 1-5 (0: none)")
        ->check(CLI::Range(0, 5));
    command->add_flag("--clear", options.clear, "back to the default behaviour");
    command->add_option("--latency", options.latencyMs, "milliseconds each backend call waits before it answers")
        ->check(CLI::Range(0, 600000));
    // The parent's own run would also count as parsed: the subcommand goes first.
    commands.insert(commands.begin(), {command, [] { return runErp(options); }});
}

}  // namespace qel::cli
