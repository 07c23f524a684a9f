/*
 * Builds the text of a metrics scrape by querying the shop database on each call and adding
 * families to one MetricsText in a fixed sequence. The sequence is order and line counts by
 * status, ages of the oldest waiting orders, staged and rejected file counts from the caller's
 * callbacks, the last cycle when a record exists, capture outcomes, superseded holds and HTTP
 * request counts. Each family is declared before its samples are added. ageOfLocal and ageOfUtc
 * turn database date-times into seconds before now: the first reads the value as local time, the
 * second as UTC.
 */
#include "shopapi/shop_metrics.h"

#include <ctime>

#include "lib/order_status.h"
#include "lib/sales.h"
#include "orders/order_counts.h"
#include "payment/authorization_reversal.h"
#include "payment/payment_intent.h"
#include "platform/process/clock.h"
#include "shopapi/cycle_record.h"
#include "shopapi/metrics_text.h"

namespace qel {
namespace {

// Seconds since a local date-time of the shop's rows; nothing for NULL.
std::optional<double> ageOfLocal(const Variant& field) {
    // A NULL column gives nullopt, so the caller picks the fallback, such as 0 or another column.
    if (field.isNull()) return std::nullopt;
    std::tm parts = tmOf(field.toDate());
    // Setting -1 lets mktime decide whether daylight saving applied at that local time, rather
    // than trusting whatever tmOf left in the field; a wrong flag shifts the age by an hour.
    parts.tm_isdst = -1;
    // A past time gives a positive age: a row stamped 90 seconds ago gives 90.
    return std::difftime(systemSeconds(), std::mktime(&parts));
}

// The stored value is UTC, so timegm converts it with no time zone or daylight saving adjustment.
std::optional<double> ageOfUtc(const Variant& field) {
    if (field.isNull()) return std::nullopt;
    std::tm parts = tmOf(field.toDate());
    return std::difftime(systemSeconds(), timegm(&parts));
}

}  // namespace

std::string shopMetricsText(const ShopMetricSources& sources) {
    // Read once and reused by every query below.
    const std::string cs = Sls_ConnectionString();
    MetricsText metrics;

    metrics.family("qelorder_orders", "gauge", "Orders per order status.");
    for (Recordset rows = Sls_GetDisconnectedRecordset(
             "SELECT ORDERSTATUS, COUNT(*) AS N FROM ORDERHEADER GROUP BY ORDERSTATUS ORDER BY ORDERSTATUS", cs);
         !rows.eof(); rows.moveNext()) {
        // A status that orderStatusOf does not recognise keeps its raw column text as the label,
        // so unknown codes still show up as their own series.
        const auto status = orderStatusOf(rows.field("ORDERSTATUS"));
        metrics.sample("qelorder_orders", {{"status", status ? std::string(statusName(*status)) : textOrEmpty(rows.field("ORDERSTATUS"))}},
                       rows.field("N").toDouble());
    }
    metrics.family("qelorder_order_lines", "gauge", "Order lines per line status.");
    for (Recordset rows = Sls_GetDisconnectedRecordset(
             "SELECT LINESTATUS, COUNT(*) AS N FROM ORDERLINE GROUP BY LINESTATUS ORDER BY LINESTATUS", cs);
         !rows.eof(); rows.moveNext()) {
        const auto status = lineStatusOf(rows.field("LINESTATUS"));
        metrics.sample("qelorder_order_lines", {{"status", status ? std::string(statusName(*status)) : textOrEmpty(rows.field("LINESTATUS"))}},
                       rows.field("N").toDouble());
    }

    metrics.family("qelorder_oldest_waiting_seconds", "gauge",
                   "Age of the oldest order waiting for export (status 0) or for confirmation (status 1); 0 when none waits.");
    // Each date in the result may be NULL when no order waits in that state.
    const WaitingSince since = oldestWaiting(cs);
    // With no order waiting for export, the NULL date gives 0, as the help text promises.
    metrics.sample("qelorder_oldest_waiting_seconds", {{"waiting_for", "export"}},
                   ageOfLocal(since.exportOrderDate).value_or(0));
    // Waiting for confirmation since the export, or since the order date when it has no record.
    metrics.sample("qelorder_oldest_waiting_seconds", {{"waiting_for", "confirmation"}},
                   ageOfUtc(since.confirmationExportedUtc)
                       .value_or(ageOfLocal(since.confirmationOrderDate).value_or(0)));

    metrics.family("qelorder_staged_files", "gauge", "Export files staged for an FTP server that has not taken them yet.");
    // A callback that was not set reports 0 instead of calling an empty std::function, which would
    // throw bad_function_call.
    metrics.sample("qelorder_staged_files", sources.stagedFiles ? static_cast<double>(sources.stagedFiles()) : 0);
    metrics.family("qelorder_rejected_files", "gauge", "Files of rejected confirmation lines waiting for the operator.");
    metrics.sample("qelorder_rejected_files", sources.rejectedFiles ? static_cast<double>(sources.rejectedFiles()) : 0);

    // The three cycle families appear only when a cycle record exists, so a scrape before the
    // first cycle leaves them out rather than reporting zeros.
    if (const std::optional<CycleRecord> cycle = lastCycle()) {
        metrics.family("qelorder_last_cycle_end_seconds", "gauge", "When the last processing cycle ended (Unix time).");
        metrics.sample("qelorder_last_cycle_end_seconds", static_cast<double>(cycle->ended));
        metrics.family("qelorder_last_cycle_duration_seconds", "gauge", "How long the last processing cycle ran.");
        metrics.sample("qelorder_last_cycle_duration_seconds", cycle->seconds);
        metrics.family("qelorder_last_cycle_errors", "gauge", "Errors the last processing cycle logged (0: it succeeded).");
        metrics.sample("qelorder_last_cycle_errors", cycle->errors);
    }

    metrics.family("qelorder_captures", "gauge",
                   "Captures in the payment log by outcome, and captures whose outcome is still unknown.");
    double accepted = 0, refused = 0, failed = 0;
    for (Recordset rows = Sls_GetDisconnectedRecordset(
             "SELECT ICS_RCODE, COUNT(*) AS N FROM BILLINGLOG GROUP BY ICS_RCODE", cs);
         !rows.eof(); rows.moveNext()) {
        // Codes are trimmed before comparing. Any code other than "1" or "0", including an empty
        // one, counts as an error: rows {"1": 5, "0": 2, "E": 1} give 5 accepted, 2 refused and 1
        // error.
        const std::string code = trim(textOrEmpty(rows.field("ICS_RCODE")));
        (code == "1" ? accepted : code == "0" ? refused : failed) += rows.field("N").toDouble();
    }
    // Unknown means one per open payment intent that is not a refund.
    double unknown = 0;
    for (const PaymentIntent& intent : openIntents(cs))
        if (intent.kind != kIntentRefund) ++unknown;
    metrics.sample("qelorder_captures", {{"outcome", "accepted"}}, accepted);
    metrics.sample("qelorder_captures", {{"outcome", "refused"}}, refused);
    metrics.sample("qelorder_captures", {{"outcome", "error"}}, failed);
    metrics.sample("qelorder_captures", {{"outcome", "unknown"}}, unknown);

    metrics.family("qelorder_payments_superseded_authorisations", "gauge",
                   "Authorisations a re-authorisation replaced whose reversal the gateway refused or did not "
                   "answer: holds on customers' cards the shop can no longer capture.");
    // One unlabelled sample: the number of holds supersededHolds returns.
    metrics.sample("qelorder_payments_superseded_authorisations",
                   static_cast<double>(supersededHolds(cs).size()));

    metrics.family("qelorder_http_requests_total", "counter", "Requests answered since serve started, by endpoint and status.");
    // Without a request counter the family keeps its header but has no samples.
    if (sources.requests)
        for (const auto& [key, count] : sources.requests->snapshot())
            metrics.sample("qelorder_http_requests_total", {{"endpoint", key.first}, {"status", std::to_string(key.second)}},
                           static_cast<double>(count));
    return metrics.text();
}

}  // namespace qel
