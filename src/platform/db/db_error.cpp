#include "platform/db/db_error.h"

namespace qel {
namespace {
thread_local DbErrorRecorder* innermostRecorder = nullptr;
}  // namespace

DbErrorRecorder::DbErrorRecorder(std::vector<ConnectionErrorEntry>& sink, bool seesNested)
    : sink_(sink), seesNested_(seesNested), outer_(innermostRecorder) {
    innermostRecorder = this;
}

DbErrorRecorder::~DbErrorRecorder() {
    innermostRecorder = outer_;
}

void throwDatabaseError(int32_t number, std::string description, int64_t nativeError) {
    if (innermostRecorder != nullptr) {
        innermostRecorder->sink_.push_back(ConnectionErrorEntry{description, nativeError});
        for (DbErrorRecorder* outer = innermostRecorder->outer_; outer != nullptr; outer = outer->outer_)
            if (outer->seesNested_) outer->sink_.push_back(ConnectionErrorEntry{description, nativeError});
    }
    throw DatabaseError(number, std::move(description), nativeError);
}

bool isValueError(std::string_view dialect, int64_t nativeError) {
    if (dialect == "postgresql") {
        // The native number packs the SQLSTATE six bits a character; its class is the first two:
        // 22 data exception, 23 integrity constraint violation.
        const int64_t sqlStateClass = nativeError & 0xFFF;
        return sqlStateClass == (2 | (2 << 6)) || sqlStateClass == (2 | (3 << 6));
    }
    if (dialect == "sqlite") {
        constexpr int64_t kTooBig = 18, kConstraint = 19, kMismatch = 20;
        const int64_t primary = nativeError & 0xFF;
        return primary == kTooBig || primary == kConstraint || primary == kMismatch;
    }
    return false;
}

}  // namespace qel
