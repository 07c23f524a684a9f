/*
 * Keeps the reports of this process's confirmation imports in one shared list behind one mutex:
 * addConfirmationReport appends under the lock, and takeConfirmationReports moves the whole list
 * out and leaves it empty.
 */
#include "confirmation/confirmation_report.h"

#include <mutex>

namespace qel {

namespace {

std::mutex& reportsLock() {
    static std::mutex lock;
    return lock;
}

std::vector<ConfirmationReport>& reports() {
    static std::vector<ConfirmationReport> held;
    return held;
}

}  // namespace

void addConfirmationReport(ConfirmationReport report) {
    const std::lock_guard<std::mutex> hold(reportsLock());
    reports().push_back(std::move(report));
}

std::vector<ConfirmationReport> takeConfirmationReports() {
    const std::lock_guard<std::mutex> hold(reportsLock());
    std::vector<ConfirmationReport> taken = std::move(reports());
    // A moved-from vector is left in a valid but unspecified state, so clear() is what makes the
    // list empty for the next reports.
    reports().clear();
    return taken;
}

}  // namespace qel
