// The payment subcommands of qelorder:
//
//   qelorder pay ORDERID | pay --ready      charge one order, or every order ready to be charged
//   qelorder authorize --request-id ID      re-authorise from a logged authorisation
//   qelorder refund --request-id ID --amount X
//   qelorder init-authorize FORM.json       first authorisation from an order form
//   qelorder payments ORDERID               the order's log rows, card numbers masked
//   qelorder payments reconcile             records accepted captures waiting in the journal, then
//                                           asks the gateway about payments of unknown outcome
//   qelorder payments reconcile --intent KEY --charged ID | --not-charged
//                                           settles one by hand from the gateway's own records
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/jobs_option.h"
#include "cli/json_output.h"
#include "lib/host/order.h"
#include "lib/log_order.h"
#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "payment/cc_payment.h"
#include "payment/payment_intent.h"
#include "payment/payment_journal.h"
#include "payment/payment_run.h"
#include "payment/payment_values.h"
#include "platform/process/parallel_jobs.h"
#include "platform/process/progress.h"
#include "platform/secret_text.h"
#include "platform/terminal_text.h"
#include "shopapi/shop_operations.h"

namespace qel::cli {

namespace {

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

// Why one order cannot be charged now, or "" when it has lines ready: the payment run itself
// says nothing about an order it has nothing to do for.
std::string nothingToCharge(const std::string& orderId) {
    Recordset order = Sls_GetDisconnectedRecordset(
        "SELECT h.ORDERSTATUS, (SELECT COUNT(*) FROM ORDERLINE l WHERE l.ORDERID = h.ORDERID AND "
        "l.LINESTATUS = ?) AS READY FROM ORDERHEADER h WHERE h.ORDERID = ?",
        Sls_ConnectionString(), {Variant(toNumber(LineStatus::Allocated)), orderId});
    if (order.isEmpty()) return "no order " + orderId;
    if (!openIntents(Sls_ConnectionString(), orderId).empty()) return "";
    if (order.field("ORDERSTATUS").toInt32() == toNumber(OrderStatus::InFulfilment) &&
        order.field("READY").toInt32() > 0)
        return "";
    return orderId + " has nothing to charge now: order status " +
           orderStatusLabel(order.field("ORDERSTATUS")) + ", " + order.field("READY").toText() +
           " lines allocated and not yet charged";
}

// One order's line of the run, and its causes when it was not paid.
void printOrderOutcome(const std::string& order, bool paid, CCPaymentOperations& payment, uint64_t mark) {
    clearProgressLine();
    std::cout << order << ": " << (paid ? "paid" : "not paid") << ", " << runRequestText(payment, order) << "\n";
    if (paid) return;
    const std::vector<std::string> causes = orderCausesSince(mark, order);
    for (const std::string& cause : causes) std::cerr << "qelorder pay: " << cause << "\n";
    if (causes.empty())
        std::cerr << "qelorder pay: " << order << ": not paid (qelorder log --order " << order << " tells why)\n";
}

int runPay(const std::string& orderId, bool ready, int jobs) {
    return runReporting("pay", [&](int& code) {
        if (ready == !orderId.empty()) {
            std::cerr << "qelorder pay: give either ORDERID or --ready\n";
            code = 2;
            return;
        }
        const uint64_t mark = logMark();
        if (!ready) {
            // One order's payment is guarded by the order's own payment lock.
            if (const std::string why = nothingToCharge(orderId); !why.empty()) {
                std::cerr << "qelorder pay: " << why << "\n";
                code = 1;
                return;
            }
            auto payment = newPayment();
            bool paid = false;
            {
                const LogOrderScope naming(orderId);
                paid = payment->Run(orderId);
            }
            printOrderOutcome(orderId, paid, *payment, mark);
            if (!paid) code = 1;
            return;
        }
        // Every ready order: workers (this one's jobs, other processes and hosts) claim the
        // orders they charge, so several runs share the work.
        const PaymentRunReport report = payReadyOrders(
            jobs, [&](const std::string& order, bool paid, CCPayment& payment) {
                printOrderOutcome(order, paid, payment, mark);
            });
        std::cout << report.step.moved << " of " << report.tried << " ready orders paid";
        if (report.others > 0) std::cout << " (" << report.others << " left to other payment runs)";
        std::cout << "\n";
        if (report.step.moved != static_cast<int64_t>(report.tried)) code = 1;
    });
}

// What a shop operation that did not end done says, and its exit code.
int reportEnd(const std::string& command, const OperationAnswer& answer) {
    if (answer.end != OperationEnd::Done)
        std::cerr << "qelorder " << command << ": " << terminalSafe(answer.error) << "\n";
    return exitCodeOf(answer);
}

std::string requestText(const OperationAnswer& answer) {
    const auto id = answer.result.value("request_id", nlohmann::ordered_json());
    return id.is_string() ? "request id " + id.get<std::string>() : "no request id";
}

int runAuthorize(const std::string& requestId) {
    return runReporting("authorize", [&](int& code) {
        const OperationAnswer answer = reauthorize(requestId);
        if (answer.end == OperationEnd::NotFound) {
            code = reportEnd("authorize", answer);
            return;
        }
        std::cout << (answer.result.at("authorised").get<bool>() ? "authorised" : "refused") << ", "
                  << requestText(answer) << "\n";
        code = exitCodeOf(answer);
    });
}

int runRefund(const std::string& requestId, const std::string& amountText) {
    return runReporting("refund", [&](int& code) {
        const OperationAnswer answer = refund(requestId, amountText);
        if (answer.end == OperationEnd::BadInput || answer.end == OperationEnd::NotFound) {
            code = reportEnd("refund", answer);
            return;
        }
        std::cout << (answer.result.at("refunded").get<bool>() ? "refunded " : "refund refused: ")
                  << qel::amountText(answer.result.at("amount").get<double>()) << ", " << requestText(answer) << "\n";
        code = exitCodeOf(answer);
    });
}

int runInitAuthorize(const std::string& formFile) {
    return runReporting("init-authorize", [&](int& code) {
        // The form holds a card number: read without a stream buffer, wiped when done.
        SecretText formText;
        if (!readSecretFile(formFile, formText)) raiseFailure(errnum::FileNotFound, "cannot read " + formFile);
        const OperationAnswer answer = initAuthorize(formText.text());
        if (answer.end == OperationEnd::BadInput) {
            std::cerr << "qelorder init-authorize: " << formFile << ": " << answer.error << "\n";
            code = exitCodeOf(answer);
            return;
        }
        for (const auto& [name, value] : answer.result.items())
            if (name != "authorised") std::cout << name << "=" << value.get<std::string>() << "\n";
        std::cout << (answer.end == OperationEnd::Done ? "authorised" : "not authorised") << "\n";
        code = exitCodeOf(answer);
    });
}

// The payment log tables `payments` prints, with their columns; the amount column is a number
// in JSON, the card number masked everywhere.
struct PaymentTable {
    const char* title;
    const char* key;  // in JSON
    const char* amount;
    std::vector<const char*> columns;
};

const std::vector<PaymentTable>& paymentTables() {
    static const std::vector<PaymentTable> tables = {
        {"AUTHORIZATIONLOG",
         "authorizations",
         "AUTH_AUTH_AMOUNT",
         {"REQUEST_DATETIME", "ICS_APPLICATIONS", "ICS_RCODE", "ICS_RFLAG", "AUTH_AUTH_AMOUNT",
          "AUTH_REQUEST_ID", "CUSTOMER_CC_NUMBER", "CURRENCY", "OFFERS"}},
        {"BILLINGLOG",
         "billings",
         "BILL_BILL_AMOUNT",
         {"REQUEST_DATETIME", "ICS_RCODE", "ICS_RFLAG", "BILL_BILL_AMOUNT", "BILL_REQUEST_ID",
          "AUTH_REQUEST_ID", "CURRENCY", "OFFERS"}},
        {"REFUNDLOG",
         "refunds",
         "CREDIT_CREDIT_AMOUNT",
         {"REQUEST_DATETIME", "ICS_RCODE", "ICS_RFLAG", "CREDIT_CREDIT_AMOUNT", "REQUEST_ID",
          "BILL_REQUEST_ID", "CURRENCY"}},
    };
    return tables;
}

Recordset paymentRowsOf(const PaymentTable& table, const std::string& orderId) {
    std::string sql = "SELECT ";
    for (size_t k = 0; k < table.columns.size(); ++k)
        sql += (k == 0 ? "" : ", ") + std::string(table.columns[k]);
    sql += std::string(" FROM ") + table.title + " WHERE MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME";
    return Sls_GetDisconnectedRecordset(sql, Sls_ConnectionString(), {orderId});
}

std::string shownValue(const char* column, const Variant& field) {
    const std::string value = textOrEmpty(field);
    return std::string(column) == "CUSTOMER_CC_NUMBER" ? maskCardNumber(value) : value;
}

void printRows(const PaymentTable& table, Recordset rows) {
    std::cout << table.title << ": " << rows.recordCount()
              << (rows.recordCount() == 1 ? " row\n" : " rows\n");
    for (; !rows.eof(); rows.moveNext()) {
        std::cout << " ";
        for (const char* column : table.columns)
            std::cout << " " << column << "=" << terminalSafe(shownValue(column, rows.field(column)));
        std::cout << "\n";
    }
}

Json rowsJson(const PaymentTable& table, Recordset rows) {
    Json list = Json::array();
    for (; !rows.eof(); rows.moveNext()) {
        Json row = Json::object();
        for (const char* column : table.columns) {
            const std::string name = toLower(column);
            const Variant& field = rows.field(column);
            if (std::string(column) == "REQUEST_DATETIME")
                row["time"] = jsonLocalTime(field);
            else if (std::string(column) == table.amount)
                row["amount"] = jsonNumber(field);
            else if (std::string(column) == "CUSTOMER_CC_NUMBER")
                row["card"] = field.isNull() ? Json(nullptr) : Json(shownValue(column, field));
            else
                row[name] = qel::cli::jsonValue(field);
        }
        list.push_back(std::move(row));
    }
    return list;
}

bool orderKnown(const std::string& orderId) {
    return !Sls_GetDisconnectedRecordset(
                "SELECT 1 FROM ORDERHEADER WHERE ORDERID = ? UNION ALL SELECT 1 FROM "
                "AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ?",
                Sls_ConnectionString(), {orderId, orderId})
                .isEmpty();
}

int runPayments(const std::string& orderId, const std::string& intentKey, const std::string& charged,
                bool notCharged) {
    return runReporting("payments", [&](int& code) {
        const bool json = globalOptions().json;
        if (!intentKey.empty() || !charged.empty() || notCharged) {
            if (orderId != "reconcile" || intentKey.empty() || charged.empty() == !notCharged) {
                std::cerr << "qelorder payments: settle by hand with `payments reconcile --intent KEY` and either "
                             "--charged REQUEST_ID or --not-charged\n";
                code = 2;
                return;
            }
            CCPayment payment;
            payment.settleByHand(intentKey, charged);
            std::cout << "payment intent " << intentKey << " settled by hand: "
                      << (notCharged ? "not charged" : "charged, request id " + charged) << "\n";
            return;
        }
        if (orderId == "reconcile") {
            Connection conn;
            conn.open(Sls_ConnectionString());
            const ReconcileResult result = reconcileJournal(conn);
            conn.close();
            for (const auto& problem : result.problems)
                std::cerr << "qelorder payments reconcile: " << terminalSafe(problem) << "\n";
            if (result.failed > 0) code = 1;
            // Then every payment whose outcome is unknown: the gateway is asked what became of it.
            std::set<std::string> orders;
            for (const PaymentIntent& intent : openIntents(Sls_ConnectionString())) orders.insert(intent.orderId);
            int resolved = 0, captured = 0;
            for (const std::string& order : orders) {
                CCPayment payment;
                if (payment.resolveOrder(order, captured)) ++resolved;
            }
            const auto left = openIntents(Sls_ConnectionString());
            if (json) {
                Json unknown = Json::array();
                for (const PaymentIntent& intent : left)
                    unknown.push_back({{"order_id", intent.orderId}, {"intent", intent.key},
                                       {"outcome", unknownOutcomeText(intent.kind)}});
                printJson({{"recorded", result.recorded},
                           {"left", result.failed},
                           {"problems", result.problems},
                           {"resolved", resolved},
                           {"captured", captured},
                           {"unknown", unknown}},
                          std::cout);
            } else {
                std::cout << result.recorded << " journalled capture(s) recorded, " << result.failed << " left\n";
                std::cout << resolved << " order(s) with an unknown payment outcome resolved (" << captured
                          << " capture(s) recorded), " << left.size() << " still unknown\n";
            }
            for (const PaymentIntent& intent : left)
                std::cerr << "qelorder payments reconcile: " << intent.orderId << ": "
                          << unknownOutcomeText(intent.kind) << " (payment intent " << intent.key
                          << "); qelorder log --order " << intent.orderId
                          << " tells why; when the gateway's own records tell, settle it with `qelorder payments "
                             "reconcile --intent "
                          << intent.key << " --charged REQUEST_ID` or `--not-charged`\n";
            if (!left.empty()) code = 1;
            return;
        }
        if (!orderKnown(orderId)) {
            std::cerr << "qelorder payments: no order " << terminalSafe(orderId) << "\n";
            code = 1;
            return;
        }
        const std::vector<PaymentIntent> open = openIntents(Sls_ConnectionString(), orderId);
        if (!open.empty()) code = 1;
        if (json) {
            Json document = {{"order_id", orderId}};
            Json held = Json::array();
            for (const PaymentIntent& intent : open)
                held.push_back({{"intent", intent.key},
                                {"outcome", unknownOutcomeText(intent.kind)},
                                {"lines", intent.lines},
                                {"amount", jsonNumber(Variant(intent.amount))}});
            document["unknown_outcomes"] = held;
            for (const PaymentTable& table : paymentTables())
                document[table.key] = rowsJson(table, paymentRowsOf(table, orderId));
            printJson(document, std::cout);
            return;
        }
        for (const PaymentIntent& intent : open)
            std::cout << unknownOutcomeText(intent.kind) << ": payment intent " << intent.key << " of "
                      << intent.createdUtc << " UTC, lines " << (intent.lines.empty() ? "-" : intent.lines)
                      << ", amount " << intent.amount << " (`qelorder payments reconcile` asks the gateway)\n";
        for (const PaymentTable& table : paymentTables()) printRows(table, paymentRowsOf(table, orderId));
    });
}

}  // namespace

void addPaymentCommands(CLI::App& app, CommandList& commands) {
    static std::string payOrder;
    static bool payReady = false;
    auto* pay = app.add_subcommand("pay", "charge an order's lines that are ready, or every ready order");
    pay->add_option("ORDERID", payOrder, "the order to charge");
    pay->add_flag("--ready", payReady, "charge every order at status 4 with lines at 1");
    static double payWait = 0;  // accepted for older scripts: payment runs claim orders, never wait
    addIgnoredWaitOption(pay, payWait);
    static int payJobs = kDefaultJobs;
    addJobsOption(pay, payJobs);
    commands.emplace_back(pay, [] { return runPay(payOrder, payReady, payJobs); });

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
    static std::string settleIntent, settleCharged;
    static bool settleNotCharged = false;
    payments->add_option("--intent", settleIntent,
                         "with reconcile: settle this payment intent by hand, from the gateway's own records");
    payments->add_option("--charged", settleCharged, "the gateway charged it under this request id");
    payments->add_flag("--not-charged", settleNotCharged, "the gateway never charged it");
    commands.emplace_back(payments, [] {
        return runPayments(paymentsOrder, settleIntent, settleCharged, settleNotCharged);
    });
}

}  // namespace qel::cli
