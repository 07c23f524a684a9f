// The payment subcommands of qelorder:
//
//   qelorder pay ORDERID | pay --ready      charge one order, or every order ready to be charged
//   qelorder authorize --request-id ID      re-authorise from a logged authorisation
//   qelorder refund --request-id ID --amount X
//   qelorder init-authorize FORM.json       first authorisation from an order form
//   qelorder payments ORDERID               the order's log rows, card numbers masked
//   qelorder payments reconcile             records accepted captures waiting in the journal
//   qelorder gateway-sim --port P           the gateway simulator over HTTP
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "lib/host/order.h"
#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "payment/cc_payment.h"
#include "payment/payment_journal.h"
#include "payment/payment_values.h"
#include "platform/progress.h"
#include "sim/gateway/gateway_http_server.h"

namespace qel::cli {

namespace {

std::atomic<bool> stopRequested{false};

void onStopSignal(int) {
    stopRequested = true;
}

std::shared_ptr<CCPaymentOperations> newPayment() {
    return Sls_GetComponent<CCPaymentOperations>(kCCPaymentProgId);
}

std::string lastRequestText(CCPaymentOperations& payment) {
    const std::string id = payment.getLastRequest();
    return id.empty() ? "no request id" : "request id " + id;
}

// A capture leaves the object's last request id as it was; the person still wants to know
// which request the run ended with, so the newest logged request of the order is shown then.
std::string runRequestText(CCPaymentOperations& payment, const std::string& orderId) {
    if (!payment.getLastRequest().empty()) return lastRequestText(payment);
    Recordset rows = Sls_GetDisconnectedRecordset(
        "SELECT BILL_REQUEST_ID AS ID, REQUEST_DATETIME FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ? UNION "
        "ALL "
        "SELECT AUTH_REQUEST_ID AS ID, REQUEST_DATETIME FROM AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ? "
        "ORDER BY 2 DESC",
        Sls_ConnectionString(), {orderId, orderId});
    return rows.isEmpty() ? "no request id" : "request id " + textOrEmpty(rows.field("ID"));
}

std::vector<std::string> readyOrders() {
    Recordset rows = Sls_GetDisconnectedRecordset(
        "SELECT DISTINCT h.ORDERID FROM ORDERHEADER h, ORDERLINE l WHERE h.ORDERID = l.ORDERID AND "
        "h.ORDERSTATUS = 4 AND l.LINESTATUS = 1 ORDER BY h.ORDERID",
        Sls_ConnectionString());
    std::vector<std::string> orders;
    for (; !rows.eof(); rows.moveNext()) orders.push_back(rows.field("ORDERID").toText());
    return orders;
}

// Why one order cannot be charged now, or "" when it has lines ready: the payment run itself
// says nothing about an order it has nothing to do for.
std::string nothingToCharge(const std::string& orderId) {
    Recordset order = Sls_GetDisconnectedRecordset(
        "SELECT h.ORDERSTATUS, (SELECT COUNT(*) FROM ORDERLINE l WHERE l.ORDERID = h.ORDERID AND "
        "l.LINESTATUS = "
        "1) AS READY FROM ORDERHEADER h WHERE h.ORDERID = ?",
        Sls_ConnectionString(), {orderId});
    if (order.isEmpty()) return "no order " + orderId;
    if (order.field("ORDERSTATUS").toInt32() == toNumber(OrderStatus::InFulfilment) &&
        order.field("READY").toInt32() > 0)
        return "";
    return orderId + " has nothing to charge now: order status " +
           orderStatusLabel(order.field("ORDERSTATUS")) + ", " + order.field("READY").toText() +
           " lines allocated and not yet charged";
}

int runPay(const std::string& orderId, bool ready, double waitSeconds) {
    // Paying every ready order moves orders like the cycle does, so it takes the shop's lease;
    // one order's payment is guarded by its own per-order lease.
    const auto body = [&](int& code) {
        if (ready == !orderId.empty()) {
            std::cerr << "qelorder pay: give either ORDERID or --ready\n";
            code = 2;
            return;
        }
        if (!ready) {
            if (const std::string why = nothingToCharge(orderId); !why.empty()) {
                std::cerr << "qelorder pay: " << why << "\n";
                code = 1;
                return;
            }
        }
        const std::vector<std::string> orders = ready ? readyOrders() : std::vector<std::string>{orderId};
        int paid = 0;
        Progress progress("payment", orders.size());
        for (const std::string& order : orders) {
            auto payment = newPayment();  // one object per order: its last request id is the order's
            const bool ok = payment->Run(order);
            paid += ok ? 1 : 0;
            clearProgressLine();
            std::cout << order << ": " << (ok ? "paid" : "not paid (qelorder log tells why)") << ", "
                      << runRequestText(*payment, order) << "\n";
            progress.advance();
        }
        if (ready) std::cout << paid << " of " << orders.size() << " ready orders paid\n";
        if (paid != static_cast<int>(orders.size())) code = 1;
    };
    return ready ? runHoldingLease("pay", waitSeconds, body) : runReporting("pay", body);
}

int runAuthorize(const std::string& requestId) {
    return runReporting("authorize", [&](int& code) {
        auto payment = newPayment();
        const bool ok = payment->manualAuthorize(requestId);
        std::cout << (ok ? "authorised" : "refused") << ", " << lastRequestText(*payment) << "\n";
        if (!ok) code = 1;
    });
}

// The amount as a person writes it for the gateway: digits with "." decimals, positive.
bool parseAmount(const std::string& text, double& amount) {
    const std::string t = trim(text);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), amount, std::chars_format::fixed);
    return ec == std::errc() && end == t.data() + t.size() && std::isfinite(amount) && amount > 0;
}

int runRefund(const std::string& requestId, const std::string& amountText) {
    double amount = 0;
    if (!parseAmount(amountText, amount)) {
        std::cerr << "qelorder refund: the amount must be a positive number with \".\" decimals, not \""
                  << amountText << "\"\n";
        return 2;
    }
    return runReporting("refund", [&](int& code) {
        auto payment = newPayment();
        const bool ok = payment->manualRefund(requestId, amount);
        std::cout << (ok ? "refunded " : "refund refused: ") << qel::amountText(amount) << ", "
                  << lastRequestText(*payment) << "\n";
        if (!ok) code = 1;
    });
}

Variant jsonValue(const nlohmann::json& value) {
    if (value.is_null()) return Variant::null();
    if (value.is_boolean()) return Variant(value.get<bool>());
    if (value.is_number_integer()) return Variant(static_cast<long long>(value.get<int64_t>()));
    if (value.is_number()) return Variant(value.get<double>());
    if (value.is_string()) return Variant(value.get<std::string>());
    return Variant(value.dump());
}

int runInitAuthorize(const std::string& formFile) {
    return runReporting("init-authorize", [&](int& code) {
        std::ifstream in(formFile);
        if (!in) raiseFailure(errnum::FileNotFound, "cannot read " + formFile);
        const auto json = nlohmann::json::parse(in, nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("header") ||
            !json["header"].is_object())
            raiseFailure(errnum::InvalidCall, formFile + " must hold a JSON object with a \"header\" object");
        OrderForm form;
        std::vector<std::string> columns;
        std::vector<Variant> values;
        for (const auto& [name, value] : json["header"].items()) {
            columns.push_back(name);
            values.push_back(jsonValue(value));
        }
        form.header = Recordset(columns);
        form.header.addRow(values);
        form.header.moveFirst();
        if (json.contains("origin")) form.values.set("origin", jsonValue(json["origin"]));
        auto payment = newPayment();
        const bool ok = payment->doInitAuthorize(form);
        for (const char* name :
             {"auth_rcode", "auth_rmsg", "auth_rflag", "auth_auth_code", "auth_auth_time", "ics_rcode",
              "ics_rflag", "ics_rmsg", "auth_auth_amount", "request_id", "auth_auth_avs"})
            std::cout << name << "=" << (form.values.exists(name) ? textOrEmpty(form.values.item(name)) : "")
                      << "\n";
        std::cout << (ok ? "authorised" : "not authorised") << "\n";
        if (!ok) code = 1;
    });
}

void printRows(const char* title, Recordset rows, const std::vector<const char*>& columns) {
    std::cout << title << ": " << rows.recordCount() << (rows.recordCount() == 1 ? " row\n" : " rows\n");
    for (; !rows.eof(); rows.moveNext()) {
        std::cout << " ";
        for (const char* column : columns) {
            std::string value = textOrEmpty(rows.field(column));
            if (std::string(column) == "CUSTOMER_CC_NUMBER") value = maskCardNumber(value);
            std::cout << " " << column << "=" << value;
        }
        std::cout << "\n";
    }
}

int runPayments(const std::string& orderId) {
    return runReporting("payments", [&](int& code) {
        if (orderId == "reconcile") {
            Connection conn;
            conn.open(Sls_ConnectionString());
            const ReconcileResult result = reconcileJournal(conn);
            std::cout << result.recorded << " journalled capture(s) recorded, " << result.failed << " left\n";
            for (const auto& problem : result.problems)
                std::cerr << "qelorder payments reconcile: " << problem << "\n";
            if (result.failed > 0) code = 1;
            return;
        }
        const std::string cs = Sls_ConnectionString();
        printRows("AUTHORIZATIONLOG",
                  Sls_GetDisconnectedRecordset(
                      "SELECT REQUEST_DATETIME, ICS_APPLICATIONS, ICS_RCODE, ICS_RFLAG, AUTH_AUTH_AMOUNT, "
                      "AUTH_REQUEST_ID, CUSTOMER_CC_NUMBER, CURRENCY, OFFERS FROM AUTHORIZATIONLOG WHERE "
                      "MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME",
                      cs, {orderId}),
                  {"REQUEST_DATETIME", "ICS_APPLICATIONS", "ICS_RCODE", "ICS_RFLAG", "AUTH_AUTH_AMOUNT",
                   "AUTH_REQUEST_ID", "CUSTOMER_CC_NUMBER", "CURRENCY", "OFFERS"});
        printRows(
            "BILLINGLOG",
            Sls_GetDisconnectedRecordset(
                "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, BILL_BILL_AMOUNT, BILL_REQUEST_ID, "
                "AUTH_REQUEST_ID, CURRENCY, OFFERS FROM BILLINGLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY "
                "REQUEST_DATETIME",
                cs, {orderId}),
            {"REQUEST_DATETIME", "ICS_RCODE", "ICS_RFLAG", "BILL_BILL_AMOUNT", "BILL_REQUEST_ID",
             "AUTH_REQUEST_ID", "CURRENCY", "OFFERS"});
        printRows("REFUNDLOG",
                  Sls_GetDisconnectedRecordset(
                      "SELECT REQUEST_DATETIME, ICS_RCODE, ICS_RFLAG, CREDIT_CREDIT_AMOUNT, REQUEST_ID, "
                      "BILL_REQUEST_ID, CURRENCY FROM REFUNDLOG WHERE MERCHANT_REF_NUMBER = ? ORDER BY "
                      "REQUEST_DATETIME",
                      cs, {orderId}),
                  {"REQUEST_DATETIME", "ICS_RCODE", "ICS_RFLAG", "CREDIT_CREDIT_AMOUNT", "REQUEST_ID",
                   "BILL_REQUEST_ID", "CURRENCY"});
    });
}

int runGatewaySim(const std::string& address, int port) {
    return runReporting("gateway-sim", [&](int& code) {
        sim::GatewayHttpServer server;
        std::string error;
        if (!server.start(address, port, error)) {
            std::cerr << "qelorder gateway-sim: " << error << "\n";
            code = 1;
            return;
        }
        stopRequested = false;
        std::signal(SIGINT, onStopSignal);
        std::signal(SIGTERM, onStopSignal);
        std::cout << "gateway simulator listening on " << server.url()
                  << " (set the sales parameter \"CyberSource Serverhost\" to it; Ctrl-C stops)" << std::endl;
        while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.stop();
        std::cout << "gateway simulator stopped after " << server.requestCount() << " request(s)\n";
    });
}

}  // namespace

void addPaymentCommands(CLI::App& app, CommandList& commands) {
    static std::string payOrder;
    static bool payReady = false;
    auto* pay = app.add_subcommand("pay", "charge an order's lines that are ready, or every ready order");
    pay->add_option("ORDERID", payOrder, "the order to charge");
    pay->add_flag("--ready", payReady, "charge every order at status 4 with lines at 1");
    static double payWait = 0;
    addWaitOption(pay, payWait);
    commands.emplace_back(pay, [] { return runPay(payOrder, payReady, payWait); });

    static std::string authRequest;
    auto* authorize = app.add_subcommand("authorize", "re-authorise the order of a logged authorisation");
    authorize->add_option("--request-id", authRequest, "AUTH_REQUEST_ID of the authorisation")->required();
    commands.emplace_back(authorize, [] { return runAuthorize(authRequest); });

    static std::string refundRequest, refundAmount;
    auto* refund = app.add_subcommand("refund", "refund part or all of a logged capture");
    refund->add_option("--request-id", refundRequest, "BILL_REQUEST_ID of the capture")->required();
    refund->add_option("--amount", refundAmount, "the amount to refund, e.g. 12.5")->required();
    commands.emplace_back(refund, [] { return runRefund(refundRequest, refundAmount); });

    static std::string formFile;
    auto* initAuthorize =
        app.add_subcommand("init-authorize", "first authorisation from an order form (JSON)");
    initAuthorize
        ->add_option("FORM", formFile, "JSON file: {\"header\": {column: value, ...}, \"origin\": 0}")
        ->required();
    commands.emplace_back(initAuthorize, [] { return runInitAuthorize(formFile); });

    static std::string paymentsOrder;
    auto* payments = app.add_subcommand("payments", "an order's payment log rows, or `payments reconcile`");
    payments->add_option("ORDERID", paymentsOrder, "the order, or \"reconcile\"")->required();
    commands.emplace_back(payments, [] { return runPayments(paymentsOrder); });

    static int simPort = 0;
    static std::string simAddress = "127.0.0.1";
    auto* gatewaySim = app.add_subcommand("gateway-sim", "serve the payment gateway simulator over HTTP");
    gatewaySim->add_option("--port", simPort, "port to listen on (0: any free port)")->required()->check(CLI::Range(0, 65535));
    gatewaySim->add_option("--address", simAddress, "address to listen on (default 127.0.0.1)");
    commands.emplace_back(gatewaySim, [] { return runGatewaySim(simAddress, simPort); });
}

}  // namespace qel::cli
