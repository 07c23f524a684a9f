// qelorder payments ORDERID | payments reconcile [--intent KEY --charged ID | --not-charged]:
// an order's payment log rows (card numbers masked) and payments of unknown outcome, or the
// reconciliation of the journal and of open payment intents.
#include <iostream>
#include <set>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/json_output.h"
#include "cli/payment_commands.h"
#include "lib/sales.h"
#include "payment/authorization_reversal.h"
#include "payment/card_vault.h"
#include "payment/cc_payment.h"
#include "payment/payment_intent.h"
#include "payment/payment_journal.h"
#include "platform/terminal_text.h"

namespace qel::cli {

namespace {

// `order` doubles as the keyword "reconcile"; intent, charged and notCharged are only accepted
// together with it, which runPayments checks.
struct PaymentsOptions {
    std::string order;
    std::string intent;
    std::string charged;
    bool notCharged = false;
};

// The payment log tables `payments` prints, with their columns; the amount column is a number
// in JSON, the card number masked everywhere.
struct PaymentTable {
    // Also the SQL table name put into FROM and the section title in text output.
    const char* title;
    const char* key;  // in JSON
    // Names the column that rowsJson writes as a number under "amount"; it takes effect only
    // because the same name is also listed in columns.
    const char* amount;
    std::vector<const char*> columns;
};

// Built once on first call as a function-local static and shared afterwards; its order is the
// order of the printed sections and of the JSON keys added.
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
    // The select list is built from table.columns, so the query and the output walk the same
    // names; only the order id is bound as a parameter.
    std::string sql = "SELECT ";
    for (size_t k = 0; k < table.columns.size(); ++k)
        sql += (k == 0 ? "" : ", ") + std::string(table.columns[k]);
    sql += std::string(" FROM ") + table.title + " WHERE MERCHANT_REF_NUMBER = ? ORDER BY REQUEST_DATETIME";
    return Sls_GetDisconnectedRecordset(sql, Sls_ConnectionString(), {orderId});
}

std::string shownValue(const char* column, const Variant& field) {
    const std::string value = textOrEmpty(field);
    // Only CUSTOMER_CC_NUMBER is masked; every other column is shown as its text.
    return std::string(column) == "CUSTOMER_CC_NUMBER" ? maskCardNumber(value) : value;
}

void printRows(const PaymentTable& table, Recordset rows) {
    // Singular "row" only for exactly one record, e.g. "BILLINGLOG: 0 rows" or "REFUNDLOG: 1 row".
    std::cout << table.title << ": " << rows.recordCount()
              << (rows.recordCount() == 1 ? " row\n" : " rows\n");
    // The recordset is taken by value and its cursor is moved to eof here.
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
            // Columns without a special key are written under their lower-cased name, e.g.
            // ICS_RCODE becomes "ics_rcode".
            const std::string name = toLower(column);
            const Variant& field = rows.field(column);
            // REQUEST_DATETIME becomes "time", the table's amount column "amount", and the card
            // "card", where a null card stays null instead of being masked.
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
    // The order counts as known when it has a header row or an authorisation log row; UNION ALL
    // means any single match makes the result non-empty.
    return !Sls_GetDisconnectedRecordset(
                "SELECT 1 FROM ORDERHEADER WHERE ORDERID = ? UNION ALL SELECT 1 FROM "
                "AUTHORIZATIONLOG WHERE MERCHANT_REF_NUMBER = ?",
                Sls_ConnectionString(), {orderId, orderId})
                .isEmpty();
}

// payments reconcile --intent KEY --charged ID | --not-charged: one intent settled by hand.
void settleIntentByHand(const std::string& intentKey, const std::string& charged, bool notCharged) {
    // runPayments lets this run only with exactly one of --charged and --not-charged, so `charged`
    // is empty whenever notCharged is true.
    CCPayment payment;
    payment.settleByHand(intentKey, charged);
    std::cout << "payment intent " << intentKey << " settled by hand: "
              << (notCharged ? "not charged" : "charged, request id " + charged) << "\n";
}

// A hold on a card the shop no longer needs (replaced by a re-authorisation, its reversal refused),
// as people and --json read it.
Json supersededJson(const SupersededHold& hold) {
    // State kIntentOpen reads as an unknown reversal outcome; any other state is reported as a
    // refused reversal.
    return {{"order_id", hold.orderId},
            {"authorisation", hold.authRequestId},
            {"amount", jsonNumber(Variant(hold.amount))},
            {"reversal", hold.reversalKey},
            {"state", hold.state == kIntentOpen ? "reversal outcome unknown" : "reversal refused"},
            {"why", hold.note}};
}

std::string supersededLine(const SupersededHold& hold) {
    // The gateway's note is appended only for a refused reversal, and only when it is not empty.
    return "held, no longer needed: authorisation ID:" + hold.authRequestId + " of order " + hold.orderId +
           ", amount " + hold.amount + " (replaced by a re-authorisation; " +
           (hold.state == kIntentOpen ? "its reversal's outcome is unknown"
                                      : "the gateway refused its reversal" +
                                            (hold.note.empty() ? std::string() : ": " + hold.note)) +
           "). `qelorder payments reconcile` tries the reversal again; otherwise release it in the gateway's back "
           "office";
}

// payments reconcile: the journal recorded, then every payment whose outcome is unknown asked of
// the gateway. 1 when something is left.
int reconcilePayments(bool json) {
    // Steps run in a fixed order: journal, then open intents asked of the gateway, then reversal
    // retries; the report covers all three.
    int code = 0;
    Connection conn;
    conn.open(Sls_ConnectionString());
    // The journal is reconciled on its own connection, which is closed before the intent
    // resolution below opens its own.
    const ReconcileResult result = reconcileJournal(conn);
    conn.close();
    for (const auto& problem : result.problems)
        std::cerr << "qelorder payments reconcile: " << terminalSafe(problem) << "\n";
    // Journal entries left unrecorded make the exit code 1, but the later steps still run.
    if (result.failed > 0) code = 1;
    // A set, so an order with several open intents is resolved only once.
    std::set<std::string> orders;
    for (const PaymentIntent& intent : openIntents(Sls_ConnectionString())) orders.insert(intent.orderId);
    int resolved = 0, captured = 0;
    for (const std::string& order : orders) {
        CCPayment payment;
        // `captured` is handed to every resolveOrder call and reported afterwards as the number of
        // captures recorded; `resolved` counts the orders for which resolveOrder returned true.
        if (payment.resolveOrder(order, captured)) ++resolved;
    }
    // Read again after resolution, so `left` holds only intents that are still open.
    const auto left = openIntents(Sls_ConnectionString());
    const int released = CCPayment().retryReversals();
    const auto holds = supersededHolds(Sls_ConnectionString());
    if (json) {
        Json superseded = Json::array();
        for (const SupersededHold& hold : holds) superseded.push_back(supersededJson(hold));
        Json unknown = Json::array();
        for (const PaymentIntent& intent : left)
            unknown.push_back({{"order_id", intent.orderId}, {"intent", intent.key},
                               {"outcome", unknownOutcomeText(intent.kind)}});
        printJson({{"recorded", result.recorded},
                   {"left", result.failed},
                   {"problems", result.problems},
                   {"resolved", resolved},
                   {"captured", captured},
                   {"unknown", unknown},
                   {"reversed", released},
                   {"superseded_authorisations", superseded}},
                  std::cout);
    } else {
        std::cout << result.recorded << " journalled capture(s) recorded, " << result.failed << " left\n";
        std::cout << resolved << " order(s) with an unknown payment outcome resolved (" << captured
                  << " capture(s) recorded), " << left.size() << " still unknown\n";
        std::cout << released << " replaced authorisation(s) reversed, " << holds.size()
                  << " held, no longer needed\n";
        for (const SupersededHold& hold : holds) std::cout << terminalSafe(supersededLine(hold)) << "\n";
    }
    // Printed to stderr in both modes, so JSON on stdout stays parseable; each line tells how to
    // settle that intent by hand.
    for (const PaymentIntent& intent : left)
        std::cerr << "qelorder payments reconcile: " << intent.orderId << ": "
                  << unknownOutcomeText(intent.kind) << " (payment intent " << intent.key
                  << "); qelorder log --order " << intent.orderId
                  << " tells why; when the gateway's own records tell, settle it with `qelorder payments "
                     "reconcile --intent "
                  << intent.key << " --charged REQUEST_ID` or `--not-charged`\n";
    // Still-unknown outcomes also make the exit code 1, alongside journal failures.
    if (!left.empty()) code = 1;
    return code;
}

// payments ORDERID: the order's payments of unknown outcome and its log rows. 1 when one is
// unknown or the order is not there.
int showPayments(const std::string& orderId, bool json) {
    // An order with neither a header nor an authorisation log row ends with 1 before anything is
    // printed.
    if (!orderKnown(orderId)) {
        std::cerr << "qelorder payments: no order " << terminalSafe(orderId) << "\n";
        return 1;
    }
    // Any open intent of the order makes the exit code 1, even though its log rows are still
    // printed.
    const std::vector<PaymentIntent> open = openIntents(Sls_ConnectionString(), orderId);
    if (json) {
        Json document = {{"order_id", orderId}};
        Json held = Json::array();
        for (const PaymentIntent& intent : open)
            held.push_back({{"intent", intent.key},
                            {"outcome", unknownOutcomeText(intent.kind)},
                            {"lines", intent.lines},
                            {"amount", jsonNumber(Variant(intent.amount))}});
        document["unknown_outcomes"] = held;
        Json superseded = Json::array();
        for (const SupersededHold& hold : supersededHolds(Sls_ConnectionString(), orderId))
            superseded.push_back(supersededJson(hold));
        document["superseded_authorisations"] = superseded;
        // Each table's rows go under its key: authorizations, billings, refunds.
        for (const PaymentTable& table : paymentTables())
            document[table.key] = rowsJson(table, paymentRowsOf(table, orderId));
        printJson(document, std::cout);
    } else {
        for (const PaymentIntent& intent : open)
            std::cout << unknownOutcomeText(intent.kind) << ": payment intent " << intent.key << " of "
                      << intent.createdUtc << " UTC, lines " << (intent.lines.empty() ? "-" : intent.lines)
                      << ", amount " << intent.amount << " (`qelorder payments reconcile` asks the gateway)\n";
        for (const SupersededHold& hold : supersededHolds(Sls_ConnectionString(), orderId))
            std::cout << terminalSafe(supersededLine(hold)) << "\n";
        for (const PaymentTable& table : paymentTables()) printRows(table, paymentRowsOf(table, orderId));
    }
    return open.empty() ? 0 : 1;
}

// payments: every payment of unknown outcome and every hold no longer needed, over all orders.
int listHeld(bool json) {
    // Only lists; the exit code is 0 even with open intents or holds, unlike `payments ORDERID`
    // and `payments reconcile`.
    const auto open = openIntents(Sls_ConnectionString());
    const auto holds = supersededHolds(Sls_ConnectionString());
    if (json) {
        Json unknown = Json::array(), superseded = Json::array();
        for (const PaymentIntent& intent : open)
            unknown.push_back({{"order_id", intent.orderId}, {"intent", intent.key},
                               {"outcome", unknownOutcomeText(intent.kind)}});
        for (const SupersededHold& hold : holds) superseded.push_back(supersededJson(hold));
        printJson({{"unknown_outcomes", unknown}, {"superseded_authorisations", superseded}}, std::cout);
        return 0;
    }
    for (const PaymentIntent& intent : open)
        std::cout << intent.orderId << ": " << unknownOutcomeText(intent.kind) << " (payment intent " << intent.key
                  << "; `qelorder payments reconcile` asks the gateway)\n";
    for (const SupersededHold& hold : holds) std::cout << terminalSafe(supersededLine(hold)) << "\n";
    if (open.empty() && holds.empty()) std::cout << "no payment of unknown outcome, no hold no longer needed\n";
    return 0;
}

int runPayments(const PaymentsOptions& options, const GlobalOptions& global) {
    return runReporting("payments", [&](int& code) {
        // Giving any settle option selects the by-hand path; normal dispatch below is skipped.
        if (!options.intent.empty() || !options.charged.empty() || options.notCharged) {
            // charged.empty() == !notCharged is true when both or neither of --charged and
            // --not-charged were given, so exactly one is required; violations exit with the usage
            // code 2.
            if (options.order != "reconcile" || options.intent.empty() ||
                options.charged.empty() == !options.notCharged) {
                std::cerr << "qelorder payments: settle by hand with `payments reconcile --intent KEY` and either "
                             "--charged REQUEST_ID or --not-charged\n";
                code = 2;
                return;
            }
            settleIntentByHand(options.intent, options.charged, options.notCharged);
            return;
        }
        // No ORDERID lists what is held, the word "reconcile" reconciles, and anything else is
        // treated as an order id.
        code = options.order.empty()           ? listHeld(global.json)
               : options.order == "reconcile" ? reconcilePayments(global.json)
                                              : showPayments(options.order, global.json);
    });
}

}  // namespace

void addPaymentsCommand(CLI::App& app, CommandList& commands) {
    // Shared so the option bindings and the run lambda point at the same struct after this
    // function returns.
    auto options = std::make_shared<PaymentsOptions>();
    auto* payments = app.add_subcommand(
        "payments", "an order's payment log rows, `payments reconcile`, or (no order) the payments held");
    payments->add_option("ORDERID", options->order, "the order, or \"reconcile\"");
    payments->add_option("--intent", options->intent,
                         "with reconcile: settle this payment intent by hand, from the gateway's own records");
    payments->add_option("--charged", options->charged, "the gateway charged it under this request id");
    payments->add_flag("--not-charged", options->notCharged, "the gateway never charged it");
    // This run function takes the global options, which carry the --json choice down to each mode.
    commands.emplace_back(payments, [options](const GlobalOptions& global) {
        return runPayments(*options, global);
    });
}

}  // namespace qel::cli
