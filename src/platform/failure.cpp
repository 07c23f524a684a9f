/*
 * Turns any exception into an ErrorState and keeps the thread's current failure. raiseFailure
 * throws a Failure; translateException rethrows a captured exception to map it by its type;
 * runGuarded runs a body, translates whatever it throws, makes that current while the handler
 * runs, and restores the previous failure afterwards, so nested guards unwind to the outer state.
 */
#include "platform/failure.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/files/errno_text.h"

namespace qel {
namespace {

// Foreign failures carry the component's name as their source, as run-time errors of the
// component always did.
constexpr const char* kComponentSource = "QelOrderProcess";

thread_local ErrorState tCurrentFailure;

ErrorState fileSystemState(const std::filesystem::filesystem_error& error) {
    ErrorState state;
    state.Source = kComponentSource;
    int code = error.code().value();
    // Codes of any other category are not errno values, so they are passed on as 0.
    if (error.code().category() != std::generic_category() &&
        error.code().category() != std::system_category())
        code = 0;
    state.Number = errnoNumber(code, error.path1().string());
    // Only these three numbers get their own text; any other, such as a full disk, reads as the
    // general access error.
    switch (state.Number) {
        case errnum::FileNotFound:
            state.Description = "File not found";
            break;
        case errnum::PathNotFound:
            state.Description = "Path not found";
            break;
        case errnum::PermissionDenied:
            state.Description = "Permission denied";
            break;
        default:
            state.Description = "Path/File access error";
            break;
    }
    return state;
}

}  // namespace

void raiseFailure(int32_t number, std::string description, std::string source) {
    ErrorState state;
    state.Number = number;
    // Like the shop's own raise, a failure raised without a source names the component.
    state.Source = source.empty() ? kComponentSource : std::move(source);
    state.Description = std::move(description);
    throw Failure(std::move(state));
}

ErrorState translateException(std::exception_ptr error) {
    if (!error) return {};
    // Rethrowing is the only way to learn the type behind an exception_ptr; Failure,
    // DatabaseError, filesystem_error and bad_alloc are all std::exception, so they must come
    // before that catch.
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.state();
    } catch (const DatabaseError& database) {
        ErrorState state;
        state.Number = database.number;
        state.Source = "Database";
        state.Description = database.what();
        return state;
    } catch (const std::filesystem::filesystem_error& fileSystem) {
        return fileSystemState(fileSystem);
    } catch (const std::bad_alloc&) {
        return ErrorState{errnum::OutOfMemory, kComponentSource, "Out of memory", {}, 0};
    } catch (const std::exception& other) {
        return ErrorState{errnum::Internal, kComponentSource, other.what(), {}, 0};
    } catch (...) {
        return ErrorState{errnum::Internal, kComponentSource, "Unknown failure", {}, 0};
    }
}

const ErrorState& currentFailure() {
    return tCurrentFailure;
}
void setCurrentFailure(ErrorState state) {
    tCurrentFailure = std::move(state);
}
void clearCurrentFailure() {
    tCurrentFailure = ErrorState{};
}

bool runGuarded(const std::function<void()>& body, const std::function<void(const ErrorState&)>& onFailure) {
    std::exception_ptr error;
    try {
        body();
        return true;
    } catch (...) {
        // The body's objects are already destroyed here; the failure is handled outside the
        // catch so that a handler raising again does not nest exceptions.
        error = std::current_exception();
    }
    const ErrorState state = translateException(error);
    // Releases the exception object before the handler runs.
    error = nullptr;

    // Its destructor restores the previous failure whether onFailure returns or throws.
    struct RestorePrevious {
        ErrorState previous;
        ~RestorePrevious() { setCurrentFailure(std::move(previous)); }
    } restore{currentFailure()};

    // Set only after restore has copied the old value, so the copy holds the outer failure rather
    // than this one.
    setCurrentFailure(state);
    if (onFailure) onFailure(state);
    return false;
}

}  // namespace qel
