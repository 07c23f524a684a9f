/*
 * Records database errors per thread: each recorder pushes itself onto a thread-local chain
 * through outer_, and throwDatabaseError copies the error into the innermost recorder's sink
 * before throwing.
 */
#include "platform/db_error.h"

namespace qel {
namespace {
thread_local DbErrorRecorder* innermostRecorder = nullptr;
}  // namespace

DbErrorRecorder::DbErrorRecorder(std::vector<ConnectionErrorEntry>& sink)
    : sink_(sink), outer_(innermostRecorder) {
    innermostRecorder = this;
}

DbErrorRecorder::~DbErrorRecorder() {
    innermostRecorder = outer_;
}

void throwDatabaseError(int32_t number, std::string description, int64_t nativeError) {
    if (innermostRecorder != nullptr) {
        innermostRecorder->sink_.push_back(ConnectionErrorEntry{description, nativeError});
    }
    throw DatabaseError(number, std::move(description), nativeError);
}

}  // namespace qel
