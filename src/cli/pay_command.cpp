// qelorder pay ORDERID | pay --ready [--jobs N]: charges one order, or every order ready to be
// charged. Each order's line and, when it was not paid, its causes are printed from what the
// payment step hands back (the causes its run logged), never read back from the log.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/jobs_option.h"
#include "cli/log_filter.h"
#include "cli/log_view.h"
#include "cli/payment_commands.h"
#include "lib/error_capture.h"
#include "lib/log_order.h"
#include "lib/order_process_classes.h"
#include "lib/sales.h"
#include "orders/payment_transitions.h"
#include "payment/payment_intent.h"
#include "payment/payment_run.h"
#include "platform/db/connection.h"
#include "platform/process/parallel_jobs.h"
#include "platform/process/progress.h"

namespace qel::cli {

namespace {

struct PayOptions {
    std::string order;
    bool ready = false;
    double waitSeconds = 0;  // accepted for older scripts: payment runs claim orders, never wait
    int jobs = kDefaultJobs;
};

// The request the order's run ended with; when the run knows none (it sent nothing), the
// newest logged request of the order.
std::string runRequestText(const PaymentOutcome& outcome) {
    if (!outcome.requestId.empty()) return "request id " + outcome.requestId;
    Recordset rows = Sls_GetDisconnectedRecordset(
        "SELECT BILL_REQUEST_ID AS ID, REQUEST_DATETIME FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ? UNION "
        "ALL "
        "SELECT AUTH_REQUEST_ID AS ID, REQUEST_DATETIME FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? "
        "ORDER BY 2 DESC",
        Sls_ConnectionString(), {outcome.orderId, outcome.orderId});
    return rows.isEmpty() ? "no request id" : "request id " + textOrEmpty(rows.field("ID"));
}

// The causes an order's run logged (errors and warnings that concern it), each once, as
// "<order>: <cause>" lines ready for stderr.
std::vector<std::string> orderCauses(const PaymentOutcome& outcome) {
    std::vector<std::string> causes;
    std::string lastCause;
    for (const CapturedError& logged : outcome.causes) {
        if (logged.order != outcome.orderId && !namesOrder(logged.text, outcome.orderId)) continue;
        const std::string cause =
            entryCause(nlohmann::json{{"source", logged.source}, {"text", logged.text}, {"severity", logged.warning ? 1 : 0}});
        // A failure passed on through several layers repeats its cause: once is enough.
        if (cause.empty() || (!lastCause.empty() && lastCause.rfind(cause, 0) == 0)) continue;
        lastCause = cause;
        const std::string shown = causeLine(outcome.orderId, cause);
        if (std::find(causes.begin(), causes.end(), shown) == causes.end()) causes.push_back(shown);
    }
    return causes;
}

// Why one order cannot be charged now, or "" when it has lines ready: the payment run itself
// says nothing about an order it has nothing to do for.
std::string whyNothingToCharge(const std::string& orderId) {
    Connection connection;
    connection.open(Sls_ConnectionString());
    const bool unknownOutcome = !openIntents(connection, orderId).empty();
    return nothingToCharge(connection, orderId, unknownOutcome);
}

// One order's line of the run, and its causes when it was not paid.
void printOrderOutcome(const PaymentOutcome& outcome) {
    clearProgressLine();
    std::cout << outcome.orderId << ": " << (outcome.paid ? "paid" : "not paid") << ", " << runRequestText(outcome)
              << "\n";
    if (outcome.paid) return;
    const std::vector<std::string> causes = orderCauses(outcome);
    for (const std::string& cause : causes) std::cerr << "qelorder pay: " << cause << "\n";
    if (causes.empty())
        std::cerr << "qelorder pay: " << outcome.orderId << ": not paid (qelorder log --order " << outcome.orderId
                  << " tells why)\n";
}

int runPay(const PayOptions& options) {
    return runReporting("pay", [&](int& code) {
        if (options.ready == !options.order.empty()) {
            std::cerr << "qelorder pay: give either ORDERID or --ready\n";
            code = 2;
            return;
        }
        if (!options.ready) {
            // One order's payment is guarded by the order's own payment lock.
            if (const std::string why = whyNothingToCharge(options.order); !why.empty()) {
                std::cerr << "qelorder pay: " << why << "\n";
                code = 1;
                return;
            }
            auto payment = Sls_GetComponent<CCPaymentOperations>(kCCPaymentProgId);
            PaymentOutcome outcome;
            outcome.orderId = options.order;
            {
                const LogOrderScope naming(options.order);
                const ErrorCapture logged(true);
                outcome.paid = payment->Run(options.order);
                outcome.causes = logged.errors();
            }
            outcome.requestId = payment->getLastRequest();
            printOrderOutcome(outcome);
            if (!outcome.paid) code = 1;
            return;
        }
        // Every ready order: workers (this one's jobs, other processes and hosts) claim the
        // orders they charge, so several runs share the work.
        const PaymentRunReport report =
            payReadyOrders(options.jobs, [&](const PaymentOutcome& outcome) { printOrderOutcome(outcome); });
        std::cout << report.step.moved << " of " << report.tried << " ready orders paid";
        if (report.others > 0) std::cout << " (" << report.others << " left to other payment runs)";
        std::cout << "\n";
        if (report.step.moved != static_cast<int64_t>(report.tried)) code = 1;
    });
}

}  // namespace

void addPayCommand(CLI::App& app, CommandList& commands) {
    auto options = std::make_shared<PayOptions>();
    auto* pay = app.add_subcommand("pay", "charge an order's lines that are ready, or every ready order");
    pay->add_option("ORDERID", options->order, "the order to charge");
    pay->add_flag("--ready", options->ready, "charge every order at status 4 with lines at 1");
    addIgnoredWaitOption(pay, options->waitSeconds);
    addJobsOption(pay, options->jobs);
    commands.emplace_back(pay, [options] { return runPay(*options); });
}

}  // namespace qel::cli
