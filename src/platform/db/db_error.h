// How the database drivers report errors, so that a Connection can record every one of them.
//
// Rules:
// - Drivers and the Connection raise database errors only through throwDatabaseError(); it
//   hands the error to the innermost DbErrorRecorder of the thread before throwing.
// - A DbErrorRecorder is a scope object: while it lives, every database error raised on its
//   thread is appended to its list. Nothing is caught, so the error still travels to the
//   caller's guard, which translates it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.h"
#include "platform/failure.h"

namespace qel {

[[noreturn]] void throwDatabaseError(int32_t number, std::string description, int64_t nativeError);

// True when a statement failed on the values it was given (text the database cannot store or
// compare, a value too long, a broken constraint) rather than on the database, the statement or
// the connection: running it again with other values may well succeed.
bool isValueError(std::string_view dialect, int64_t nativeError);

class DbErrorRecorder {
public:
    // With seesNested, the recorder also gets the errors that a recorder opened inside it
    // (a connection's own) records: for a caller that must know whether any database error
    // happened below it.
    explicit DbErrorRecorder(std::vector<ConnectionErrorEntry>& sink, bool seesNested = false);
    ~DbErrorRecorder();
    DbErrorRecorder(const DbErrorRecorder&) = delete;
    DbErrorRecorder& operator=(const DbErrorRecorder&) = delete;

private:
    friend void throwDatabaseError(int32_t, std::string, int64_t);
    std::vector<ConnectionErrorEntry>& sink_;
    bool seesNested_;
    DbErrorRecorder* outer_;
};

}  // namespace qel
