// qelorder-sim backend: the simulated backend ERP.
//
//   qelorder-sim backend [--once | --every DURATION] [--stop | --resume]
//       the backend's EDI process on every export-file definition of the shop (except those
//       whose backend creates the sales orders itself, message type "2"): --once (the default)
//       runs each definition once; --every repeats until interrupted (Ctrl-C). --stop places
//       "command.end" for every definition with the handshake, --resume removes it. Sales order
//       numbers count on across runs (the counter lives in <home>/backend-sim).
//   qelorder-sim backend erp                                   show behaviour and sales order lines
//   qelorder-sim backend erp --product PART|--order ID
//       [--allocate now|never|N] [--billing-reason 0|20|30|40|50|60|100] [--kx-error 0-5]
//   qelorder-sim backend erp [--product PART|--order ID] --clear
//   qelorder-sim backend erp --latency MS                      every backend call answers after MS
//       what the simulated ERP remembers and how it answers the allocation and order-status
//       interfaces; --allocate N allocates a line at its N-th attempt; --order takes a web order
//       id or a sales order number; an order's settings win over its products'.
//   qelorder-sim backend serve --listen ADDRESS:PORT [--latency MS]
//       answers the shop's business object interfaces and integration objects over HTTP (the
//       shop's sales parameter "Backend ERP address" names http://ADDRESS:PORT) until Ctrl-C or
//       SIGTERM, many calls at a time; --latency sets the ERP's latency as `backend erp
//       --latency` does.
//
// The shop may start with orders the backend already confirmed (the sample: they carry a sales
// order number, their lines allocated); every run first teaches the simulated ERP those it does
// not know yet, so that the backend passes find their lines like those of any order it created.
#include <chrono>
#include <iomanip>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "cli/cli_support.h"
#include "cli/time_values.h"
#include "host/home.h"
#include "lib/export_file_definition.h"
#include "lib/guard.h"
#include "lib/host/order_export_file.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/process/clock.h"
#include "platform/failure.h"
#include "sim/backend/edi_process_simulator.h"
#include "sim/backend/erp_export_orders.h"
#include "sim/backend/erp_http_server.h"
#include "sim/backend/erp_state.h"
#include "sim/cli/sim_commands.h"
#include "lib/shop_home.h"

namespace qel::sim::cli {

using qel::cli::durationCheck;
using qel::cli::parseDuration;

namespace {
// Records every order of the shop that carries a sales order number, its lines at status 1 or
// later as allocated, when the ERP knows no sales order yet (its first run on this shop).
void learnConfirmedOrders() {
    ErpState erp;
    if (!erp.lines().isEmpty()) return;
    const Recordset rows = Sls_GetDisconnectedRecordset(
        "SELECT h.ORDERID, h.BISID, h.SALESORDERNR, l.LINENR, l.PARTNUMBER, l.LINESTATUS FROM ORDERHEADER h "
        "INNER JOIN ORDERLINE l ON l.ORDERID = h.ORDERID WHERE h.SALESORDERNR IS NOT NULL AND h.SALESORDERNR <> '' "
        "ORDER BY h.ORDERID, l.LINENR",
        Sls_ConnectionString());
    Recordset current = rows;
    while (!current.eof()) {
        ErpSalesOrder order;
        order.webOrderId = textOrEmpty(current.field("ORDERID"));
        order.bisid = textOrEmpty(current.field("BISID"));
        order.salesOrderNr = trim(textOrEmpty(current.field("SALESORDERNR")));
        std::vector<int32_t> allocated;
        for (; !current.eof() && textOrEmpty(current.field("ORDERID")) == order.webOrderId; current.moveNext()) {
            const auto lineNr = static_cast<int32_t>(current.field("LINENR").toInt64());
            order.lines.push_back({lineNr, textOrEmpty(current.field("PARTNUMBER"))});
            const Variant& status = current.field("LINESTATUS");
            if (!status.isNull() && status.toInt64() >= toNumber(LineStatus::Allocated)) allocated.push_back(lineNr);
        }
        erp.recordSalesOrder(order);
        for (const int32_t lineNr : allocated) erp.allocate(order.salesOrderNr, lineNr);
    }
}
struct BackendSimOptions {
    bool once = false;
    std::string every;  // a duration as cycle --every takes it; empty: once
    bool stop = false;
    bool resume = false;
};

std::string simFolder() {
    return ShopHome::current().backendSimulatorFolder();
}

std::vector<BackendExchange> loadExchanges() {
    std::vector<BackendExchange> exchanges;
    Recordset definitions = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId)->GetAllInstances();
    for (; !definitions.eof(); definitions.moveNext()) {
        const ExportFileDefinition definition = readExportFileDefinition(definitions);
        if (definition.exportMessageType == "2") continue;
        exchanges.push_back(BackendExchange::fromDefinition(definition));
    }
    return exchanges;
}

void printReport(const BackendExchange& exchange, const BackendRunReport& report) {
    const std::string bis = "BIS " + exchange.bisid + ": ";
    switch (report.outcome) {
        case BackendRunReport::Outcome::Stopped:
            std::cout << bis << "stopped (command.end is present)\n";
            return;
        case BackendRunReport::Outcome::ShopsTurn:
            std::cout << bis << "waiting: command.fil is present, the shop has not finished its exchange\n";
            return;
        case BackendRunReport::Outcome::Done:
            break;
    }
    if (report.takenFile.empty()) {
        std::cout << bis << "no export file at " << exchange.exportFile << "\n";
        return;
    }
    std::cout << bis << "took " << report.takenFile << " (archived as " << report.archivedAs << ")\n";
    for (const Confirmation& confirmation : report.confirmed) {
        std::cout << "  web order " << confirmation.webOrderId << " -> sales order "
                  << confirmation.salesOrderNr << "\n";
    }
    if (!report.confirmed.empty()) std::cout << "  confirmations in " << exchange.confirmationFile << "\n";
}

// One pass over every definition; returns false when one of them failed.
bool runPass(const BackendSimOptions& options, SalesOrderNumbers& numbers) {
    bool allDone = true;
    std::vector<BackendExchange> exchanges;
    bool loaded = runGuarded([&] { exchanges = loadExchanges(); },
                             [](const ErrorState& failure) {
                                 std::cerr
                                     << "qelorder-sim backend: cannot read the export-file definitions: "
                                     << failure.Description << "\n";
                             });
    if (!loaded) return false;
    for (const BackendExchange& exchange : exchanges) {
        runGuarded(
            [&] {
                EdiProcessSimulator simulator(exchange, numbers, simFolder() + "/bis" + exchange.bisid,
                                                   [] { return now(); });
                if ((options.stop || options.resume) && !exchange.useSemaphore) {
                    std::cout << "BIS " << exchange.bisid << ": the semaphore handshake is off, nothing to "
                              << (options.stop ? "stop" : "resume") << "\n";
                } else if (options.stop) {
                    simulator.stop();
                    std::cout << "BIS " << exchange.bisid << ": command.end placed, exchange stopped\n";
                } else if (options.resume) {
                    simulator.resume();
                    std::cout << "BIS " << exchange.bisid << ": command.end removed\n";
                } else {
                    const BackendRunReport report = simulator.runOnce();
                    printReport(exchange, report);
                    ErpState erp;
                    recordConfirmedExport(erp, exchange, report);
                }
            },
            [&](const ErrorState& failure) {
                std::cerr << "qelorder-sim backend: BIS " << exchange.bisid << ": " << failure.Description
                          << "\n";
                allDone = false;
            });
    }
    return allDone;
}

int runBackendSim(const BackendSimOptions& options) {
    learnConfirmedOrders();
    SalesOrderNumbers numbers(simFolder() + "/next-sales-order-number");
    if (options.every.empty() || options.stop || options.resume) return runPass(options, numbers) ? 0 : 1;

    bool allDone = true;
    const std::chrono::seconds pause = *parseDuration(options.every);
    bool first = true;
    auto due = std::chrono::steady_clock::now();
    // A pass runs whenever one is due; the wait between passes ends with SIGINT or SIGTERM.
    waitForStopSignal([&] {
        if (std::chrono::steady_clock::now() < due && !first) return false;
        first = false;
        allDone = runPass(options, numbers) && allDone;
        std::cout.flush();
        due = std::chrono::steady_clock::now() + pause;
        return false;
    });
    return allDone ? 0 : 1;
}




struct ErpOptions {
    std::string product;
    std::string order;
    std::string allocate;
    std::optional<int32_t> billingReason;
    std::optional<int32_t> kxError;
    bool clear = false;
    std::optional<int> latencyMs;
};

std::string behaviourText(const ErpBehaviour& behaviour) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (behaviour.allocation) add("allocation " + allocationText(behaviour));
    if (behaviour.billingReason) {
        add(*behaviour.billingReason == 0
                ? std::string("billing step accepted")
                : "billing refused with reason " + std::to_string(*behaviour.billingReason));
    }
    if (behaviour.kxError && *behaviour.kxError != 0) add("kx error " + std::to_string(*behaviour.kxError));
    return text.empty() ? "default" : text;
}

void show(ErpState& erp) {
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
    for (; !lines.eof(); lines.moveNext()) {
        const auto text = [&](const char* name) { return textOrEmpty(lines.field(name)); };
        const int32_t attempts = lines.field("ATTEMPTS").toInt32();
        std::cout << "  " << std::left << std::setw(11) << text("SALESORDERNR") << std::setw(8)
                  << text("WEBORDERID") << "BIS " << std::setw(3) << text("BISID") << "line " << std::setw(4)
                  << text("LINENR") << std::setw(10) << text("PARTNUMBER")
                  << (lines.field("ALLOCATED").toInt32() != 0 ? "allocated" : "not allocated") << " ("
                  << attempts << (attempts == 1 ? " attempt" : " attempts") << ")";
        if (lines.field("STEP").toInt32() != 0) std::cout << ", billing step " << text("STEP");
        std::cout << "\n";
    }
}

int runErp(const ErpOptions& options) {
    return runSimReporting("backend erp", [&](int& code) {
        learnConfirmedOrders();
        ErpState erp;
        if (options.latencyMs) {
            erp.setLatencyMs(*options.latencyMs);
            std::cout << "every allocation and billing-step call answers after " << *options.latencyMs << " ms\n";
            if (options.allocate.empty() && !options.billingReason && !options.kxError && !options.clear) return;
        }
        const bool setting = !options.allocate.empty() || options.billingReason || options.kxError;
        const std::string scope = options.product.empty() ? "order" : "product";
        const std::string key = options.product.empty() ? options.order : options.product;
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
            std::cerr << "qelorder-sim backend erp: name a --product or an --order to set its behaviour\n";
            code = 2;
            return;
        }
        ErpBehaviour behaviour{scope, key, {}, {}, options.billingReason, options.kxError};
        if (options.allocate == "now" || options.allocate == "at-once") {
            behaviour.allocation = ErpAllocation::AtOnce;
        } else if (options.allocate == "never") {
            behaviour.allocation = ErpAllocation::Never;
        } else if (!options.allocate.empty()) {
            behaviour.allocation = ErpAllocation::AfterAttempts;
            behaviour.attempts = Variant(options.allocate).toInt32();
            if (*behaviour.attempts < 1)
                raiseFailure(errnum::InvalidCall, "--allocate N needs N of 1 or more");
        }
        erp.setBehaviour(behaviour);
        for (const auto& stored : erp.behaviours()) {
            if (stored.scope == scope && stored.key == key)
                std::cout << scope << " " << key << ": " << behaviourText(stored) << "\n";
        }
    });
}

struct ServeOptions {
    std::string listen = "127.0.0.1:18082";
    std::optional<int> latencyMs;
};

int runServe(const ServeOptions& options) {
    return runSimReporting("backend serve", [&](int& code) {
        const size_t colon = options.listen.rfind(':');
        const std::string address = colon == std::string::npos ? "127.0.0.1" : options.listen.substr(0, colon);
        const std::string portText = colon == std::string::npos ? options.listen : options.listen.substr(colon + 1);
        int port = -1;
        try {
            size_t used = 0;
            port = std::stoi(portText, &used);
            if (used != portText.size()) port = -1;
        } catch (const std::exception&) {
        }
        if (port < 0 || port > 65535 || address.empty()) {
            std::cerr << "qelorder-sim backend serve: --listen takes ADDRESS:PORT (127.0.0.1:18082), not \""
                      << options.listen << "\"\n";
            code = 2;
            return;
        }
        // The shop's orders that carry a sales order number already, when the home is a shop.
        runGuarded([] { learnConfirmedOrders(); }, [](const ErrorState&) {});
        if (options.latencyMs) ErpState().setLatencyMs(*options.latencyMs);
        ErpHttpServer server;
        std::string error;
        if (!server.start(address, port, error)) {
            std::cerr << "qelorder-sim backend serve: " << error << "\n";
            code = 1;
            return;
        }
        std::cout << "backend ERP simulator listening on " << server.url()
                  << " (the shop's sales parameter \"Backend ERP address\" names it; Ctrl-C stops)" << std::endl;
        waitForStopSignal();
        server.stop();
        std::cout << "backend ERP simulator stopped after " << server.requestCount() << " call(s)\n";
    });
}

}  // namespace

void addBackendCommand(CLI::App& app, SimCommandList& commands, SimOptionStore& store) {
    BackendSimOptions& options = store.make<BackendSimOptions>();
    auto* command = app.add_subcommand("backend", "the backend's EDI process on the export files");
    auto* once = command->add_flag("--once", options.once, "run once over every definition (the default)");
    auto* every =
        command
            ->add_option("--every", options.every,
                         "repeat every DURATION (90, 30s, 5m, 1h) until interrupted, as cycle --every")
            ->check(durationCheck());
    once->excludes(every);
    auto* stop =
        command->add_flag("--stop", options.stop, "place command.end: the backend stops the exchange");
    auto* resume = command->add_flag("--resume", options.resume, "remove command.end again");
    stop->excludes(resume);

    ErpOptions& erp = store.make<ErpOptions>();
    auto* erpCommand = command->add_subcommand("erp", "show or set the simulated backend ERP's answers");
    auto* product = erpCommand->add_option("--product", erp.product, "a part number");
    auto* order = erpCommand->add_option("--order", erp.order, "a web order id or a sales order number");
    product->excludes(order);
    erpCommand->add_option("--allocate", erp.allocate, "now, never, or N: allocate at the N-th attempt")
        ->check(CLI::IsMember({"now", "at-once", "never"}) | qel::cli::positiveNumber());
    erpCommand
        ->add_option("--billing-reason", erp.billingReason,
                     "0 accepts the billing step; 20, 30, 40, 50, 60 or 100 refuse it")
        ->check(CLI::IsMember({0, 20, 30, 40, 50, 60, 100}));
    erpCommand->add_option("--kx-error", erp.kxError, "answer every allocation with error 1-5 (0: none)")
        ->check(CLI::Range(0, 5));
    erpCommand->add_flag("--clear", erp.clear, "back to the default behaviour");
    erpCommand->add_option("--latency", erp.latencyMs, "milliseconds each backend call waits before it answers")
        ->check(CLI::Range(0, 600000));
    ServeOptions& serve = store.make<ServeOptions>();
    auto* serveCommand =
        command->add_subcommand("serve", "answer the shop's ERP calls over HTTP until interrupted");
    serveCommand->add_option("--listen", serve.listen, "ADDRESS:PORT to listen on (default 127.0.0.1:18082; port 0: any free port)");
    serveCommand->add_option("--latency", serve.latencyMs, "milliseconds each backend call waits before it answers")
        ->check(CLI::Range(0, 600000));
    // The parent counts as parsed too: the subcommands go first.
    commands.push_back({serveCommand, [&serve] { return runServe(serve); }, false});
    commands.push_back({erpCommand, [&erp] { return runErp(erp); }, true});
    commands.push_back({command, [&options] { return runBackendSim(options); }, true});
}

}  // namespace qel::sim::cli
