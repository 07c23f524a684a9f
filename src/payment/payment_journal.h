// The payment journal: accepted captures whose recording in the database failed. A capture the
// gateway accepted must never be sent again, so its reply waits here until it is recorded.
//
// Rules:
// - One file per payment intent, "<home>/payment-journal/<intent key>.json" (payment_intent.h),
//   written to a temporary name, flushed and linked into place (a reader never sees half an
//   entry). An entry is never overwritten: a second one for the same key gets "-2", "-3", ...
// - A file that cannot be read holds only its own order (the intent key names it) and is named
//   in every message about it; a file without an intent key in its name holds every order.
// - An entry holds the order id, the log rows still to insert (table and bound values, card
//   numbers sealed) and the line status to set; the reply's fields are kept for people.
// - While an order has an entry, CCPayment.Run sends nothing for it.
// - reconcile() records each entry in one transaction (log rows, line statuses and the close of
//   its intent) and removes it only after the commit; an entry whose intent was closed already
//   is recorded already and is removed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/db/connection.h"
#include "platform/variant.h"

namespace qel {

struct JournalRow {
    std::string table;            // "AUTHORIZATIONLOG" or "BILLINGLOG"
    std::vector<Variant> values;  // in the column order of the table's log statement
};

struct JournalEntry {
    std::string orderId;
    std::string intentKey;
    std::string requestId;
    std::vector<JournalRow> rows;
    std::string lineList;  // "1,2,5"; empty: no status to set
    int32_t lineStatus = 0;
    std::string reason;  // why recording failed
    std::vector<std::pair<std::string, std::string>> reply;
};

std::string paymentJournalFolder();
// Writes the entry; returns its path. Raises when it cannot be written.
std::string writeJournalEntry(const JournalEntry& entry);
// The entries of an order, readable or not: while there is one, nothing is sent for the order.
std::vector<std::string> journalEntryFilesFor(const std::string& orderId);
// The readable entries (with their paths); the files that cannot be read go to `unreadable`.
std::vector<JournalEntry> readJournalEntries(std::vector<std::string>* paths = nullptr,
                                             std::vector<std::string>* unreadable = nullptr);

struct ReconcileResult {
    int recorded = 0;
    int failed = 0;
    std::vector<std::string> problems;  // one plain line per entry left in place
};
ReconcileResult reconcileJournal(Connection& connection);

// The insert statements of the log rows, shared by CCPayment and reconcile.
const std::string& logInsertSql(const std::string& table);

}  // namespace qel
