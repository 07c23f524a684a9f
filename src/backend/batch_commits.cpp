/*
 * Counts the lines done since the transaction began and commits after 1,000 lines or one second.
 * begin leaves an already open transaction alone, so a batch joins it rather than nesting.
 */
#include "backend/batch_commits.h"

#include "lib/guard.h"

namespace qel {

namespace {

constexpr size_t kBatchLines = 1000;
constexpr auto kBatchTime = std::chrono::seconds(1);

}  // namespace

void BatchCommits::begin() {
    if (connection_.inTransaction()) return;
    connection_.beginTrans();
    lines_ = 0;
    begun_ = std::chrono::steady_clock::now();
}

void BatchCommits::lineDone() {
    ++lines_;
    // Elapsed time is checked only when a line finishes, so a batch stays open until the next
    // lineDone or commit.
    if (lines_ >= kBatchLines || std::chrono::steady_clock::now() - begun_ >= kBatchTime) commit();
}

void BatchCommits::commit() {
    if (connection_.inTransaction()) connection_.commitTrans();
    lines_ = 0;
}

void commitWhatIsDone(Connection& connection) {
    guardLog("QelOrderProcess.BackendPass.Commit", [&] {
        // A closed connection or one with no open transaction is skipped without error.
        if (connection.isOpen() && connection.inTransaction()) connection.commitTrans();
    });
}

}  // namespace qel
