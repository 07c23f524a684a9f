// The payment journal: accepted captures whose recording in the database failed. A capture the
// gateway accepted must never be sent again, so its reply waits here until it is recorded.
//
// Rules:
// - One file per gateway request id, "<home>/payment-journal/<request id>.json", written to a
//   temporary name, flushed and renamed into place (a reader never sees half an entry).
// - An entry holds the order id, the log rows still to insert (table and bound values, card
//   numbers sealed) and the line status to set; the reply's fields are kept for people.
// - While an order has an entry, CCPayment.Run sends nothing for it.
// - reconcile() records each entry in one transaction and removes it only after the commit.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/connection.h"
#include "platform/variant.h"

namespace qel {

struct JournalRow {
    std::string table;            // "AUTHORIZATIONLOG" or "BILLINGLOG"
    std::vector<Variant> values;  // in the column order of the table's log statement
};

struct JournalEntry {
    std::string orderId;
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
std::vector<std::string> journalEntryFilesFor(const std::string& orderId);
std::vector<JournalEntry> readJournalEntries(std::vector<std::string>* paths = nullptr);

struct ReconcileResult {
    int recorded = 0;
    int failed = 0;
    std::vector<std::string> problems;  // one plain line per entry left in place
};
ReconcileResult reconcileJournal(Connection& connection);

// The insert statements of the log rows, shared by CCPayment and reconcile.
const std::string& logInsertSql(const std::string& table);

}  // namespace qel
