// Failures: the component's one error type and the thread's current failure.
//
// Rules:
// - Everything the component raises is a `Failure` carrying an `ErrorState`.
// - Exceptions of the standard library, libcurl and the database drivers are turned into an
//   `ErrorState` only by translateException(); nothing else catches them.
// - The failure being handled is "current" on its thread while a guard's handler runs; it is
//   cleared when the handler returns (see runGuarded). Logging reads it from there.
// - Operations never write try/catch themselves: they use the guards of lib/guard.h, which are
//   built on runGuarded().
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace qel {

struct ErrorState {
    int32_t Number = 0;
    std::string Source;
    std::string Description;
    std::string HelpFile;
    int32_t HelpContext = 0;
};

class Failure : public std::exception {
public:
    explicit Failure(ErrorState state) : state_(std::move(state)) {}
    const ErrorState& state() const { return state_; }
    const char* what() const noexcept override { return state_.Description.c_str(); }

private:
    ErrorState state_;
};

// Well-known numbers.
namespace errnum {
inline constexpr int32_t InvalidCall = 5;           // "Invalid procedure call or argument"
inline constexpr int32_t Overflow = 6;              // "Overflow"
inline constexpr int32_t OutOfMemory = 7;           // "Out of memory"
inline constexpr int32_t TypeMismatch = 13;         // "Type mismatch"
inline constexpr int32_t FileNotFound = 53;         // "File not found"
inline constexpr int32_t PermissionDenied = 70;     // "Permission denied"
inline constexpr int32_t PathFileAccess = 75;       // "Path/File access error"
inline constexpr int32_t PathNotFound = 76;         // "Path not found"
inline constexpr int32_t NoCurrentRecord = 3021;    // before the first or after the last row
inline constexpr int32_t InvalidUseOfNull = 94;     // "Invalid use of Null"
inline constexpr int32_t CannotCreateObject = 429;  // a component is not available
inline constexpr int32_t DuplicateKey =
    457;  // "This key is already associated with an element of this collection"
inline constexpr int32_t ItemNotFound = 3265;   // field or item not in the collection
inline constexpr int32_t ObjectRequired = 424;  // "Object required"
inline constexpr int32_t Unspecified = static_cast<int32_t>(0x80004005);       // E_FAIL
inline constexpr int32_t DbStatementError = static_cast<int32_t>(0x80040E14);  // statement failed
inline constexpr int32_t Internal = 51;  // "Internal error" (foreign exception)
}  // namespace errnum

// Raises a new failure; without a source it names the component ("QelOrderProcess").
[[noreturn]] void raiseFailure(int32_t number, std::string description, std::string source = {});

// Error raised by a database driver: translated to a Failure by translateException().
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int32_t errorNumber, std::string description, int64_t driverCode)
        : std::runtime_error(description), number(errorNumber), nativeError(driverCode) {}
    int32_t number;       // errnum::Unspecified for connection trouble, DbStatementError otherwise
    int64_t nativeError;  // the driver's own code
};

// The single translator of foreign exceptions (and of Failure itself): a Failure gives its
// state; a DatabaseError its number and text with source "Database"; a file-system error 53, 76,
// 70 or 75 by its errno; bad_alloc 7; anything else 51 with its text. Foreign failures other
// than the database's carry the source "QelOrderProcess".
ErrorState translateException(std::exception_ptr error);

// The thread's current failure; Number 0 means none.
const ErrorState& currentFailure();
void setCurrentFailure(ErrorState state);
void clearCurrentFailure();

// Runs body. When it throws, translates the exception, makes it the current failure and calls
// onFailure with it; when onFailure returns or throws, the failure that was current before
// (usually none) is current again.
// Returns true when body finished normally.
bool runGuarded(const std::function<void()>& body, const std::function<void(const ErrorState&)>& onFailure);

}  // namespace qel
