/*
 * Reads the cause out of a framed error text and files each captured error into a StepReport three
 * ways: as logged, as one line of source plus cause, and, when the error names an order, as that
 * order's refusal.
 */
#include "orders/step_errors.h"

namespace qel {

std::string innermostCause(const std::string& text) {
    // The innermost " DESC: " carries the cause; the outer ones wrap it.
    std::string cause;
    // Every " DESC: " is visited and each non-empty piece overwrites the one before, so the last
    // one wins; for example, "x DESC: outer\n y DESC: inner" gives "inner". Adding 7 skips the
    // marker itself.
    for (size_t at = text.find(" DESC: "); at != std::string::npos; at = text.find(" DESC: ", at + 1)) {
        const size_t start = at + 7;
        const std::string piece = text.substr(start, text.find_first_of("\r\n", start) - start);
        if (!piece.empty()) cause = piece;
    }
    // With no usable DESC piece, the cause is the first line after any leading spaces and line
    // breaks, or "" for blank text.
    if (cause.empty()) {
        const size_t first = text.find_first_not_of("\r\n ");
        cause = first == std::string::npos ? "" : text.substr(first, text.find_first_of("\r\n", first) - first);
    }
    return cause;
}

void addCapturedErrors(StepReport& report, const std::vector<CapturedError>& errors) {
    for (const CapturedError& error : errors) {
        const std::string cause = innermostCause(error.text);
        report.loggedErrors.push_back({error.source, error.text, error.order});
        // Only the first line of the source is kept, so each entry of `errors` stays on one line.
        report.errors.push_back(error.source.substr(0, error.source.find_first_of("\r\n")) + ": " + cause);
        if (!error.order.empty()) report.refused.push_back({error.order, cause});
    }
}

}  // namespace qel
