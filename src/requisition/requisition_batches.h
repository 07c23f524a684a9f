// Group commit of the requisition documents that `serve` receives at once: one thread takes
// every document waiting, runs the intake of each inside one database transaction (each document
// in a savepoint of its own, so a document that fails leaves nothing behind and the others go
// on), commits once, and only then answers each caller. A burst of callers costs one disk flush
// per batch instead of several per document.
//
// Rules:
// - A caller is answered only after the commit that holds its orders; when that commit fails,
//   every document of the batch is answered as a failure of the shop's database and nothing of
//   the batch is saved.
// - Batches hold at most maxDocuments documents; a document never waits for a later one.
// - Destruction answers the documents still waiting, then ends the thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/failure.h"
#include "requisition/requisition_intake.h"

namespace qel {

struct RequisitionResult {
    bool processed = false;
    RequisitionOutcome outcome;  // when processed
    ErrorState failure;          // when not: the intake's failure (number and description)
};

class RequisitionBatches {
public:
    explicit RequisitionBatches(size_t maxDocuments = 64);
    ~RequisitionBatches();
    RequisitionBatches(const RequisitionBatches&) = delete;
    RequisitionBatches& operator=(const RequisitionBatches&) = delete;

    // Blocks until the document's batch is committed (or has failed).
    RequisitionResult process(std::string document, RequisitionPolicy policy);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel
