#include "lib/error_handling.h"

#include <atomic>
#include <cstdio>

#include "lib/error_capture.h"
#include "lib/host/log.h"
#include "lib/sales.h"

namespace qel {
namespace {

// Set while this thread writes a log entry: an entry that the log's own creation or failure
// would produce is dropped instead of recursing.
thread_local bool tWritingLog = false;

std::string hexNumber(int32_t number) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<uint32_t>(number));
    return buffer;
}

}  // namespace

std::string FormatErrorText(const std::string& description, int32_t number, const std::string& method,
                            const Info& information) {
    std::string text =
        "\r\nERROR 0x" + hexNumber(number) + "\r\n METHOD: " + method + "\r\n DESC: " + description + ".\r\n";
    if (information) text += " INFO: " + *information + ".\r\n";
    return text;
}

ErrorState CaptureError(const std::string& method, const Info& information) {
    ErrorState state = currentFailure();
    state.Description = FormatErrorText(state.Description, state.Number, method, information);
    return state;
}

void RaiseError(const std::string& method, const Info& information) {
    ErrorState state = CaptureError(method, information);
    if (state.Number == 0) return;
    // The log entry nests the formatted description once more; a failure while logging must
    // not replace the failure being passed on.
    runGuarded(
        [&] {
            setCurrentFailure(state);
            LogError(method, information);
        },
        [](const ErrorState&) {});
    throw Failure(std::move(state));
}

void LogError(const std::string& method, const Info& information) {
    WriteLog(Severity::Error, method, information);
}

void LogWarning(const std::string& method, const Info& information) {
    WriteLog(Severity::Warning, method, information);
}

void LogInfo(const std::string& method, const Info& information) {
    WriteLog(Severity::Information, method, information);
}

namespace {
std::atomic<uint64_t> gErrorEntries{0};
}  // namespace

uint64_t errorEntriesReported() {
    return gErrorEntries.load();
}

void WriteLog(Severity severity, const std::string& method, const Info& information) {
    if (severity == Severity::Error) ++gErrorEntries;
    if (tWritingLog) return;
    struct Writing {
        Writing() { tWritingLog = true; }
        ~Writing() { tWritingLog = false; }
    } writing;

    const ErrorState& failure = currentFailure();
    std::string source;
    std::string text;
    if (failure.Number != 0) {
        text = FormatErrorText(failure.Description, failure.Number, method, information);
        source = failure.Source;
    } else {
        text = FormatErrorText("Not an actual error", 0, method, information);
        source = method;
    }
    if (severity == Severity::Error || severity == Severity::Warning)
        ErrorCapture::record(source, text, severity == Severity::Warning);
    runGuarded(
        [&] {
            auto log = Sls_GetComponent<ILog>(kLogProgId);
            log->WriteEntry(source, text, static_cast<int16_t>(severity));
        },
        [&](const ErrorState& logFailure) {
            // The host log cannot take the entry; stderr is the last place it can still be seen.
            std::fprintf(stderr, "Korvex.Log failed (0x%s %s); entry from %s:%s\n",
                         hexNumber(logFailure.Number).c_str(), logFailure.Description.c_str(), source.c_str(),
                         text.c_str());
        });
}

void RaiseErrorFull(int32_t number, const std::string& source, const std::string& description,
                    const std::string& helpFile, int32_t helpContext) {
    throw Failure(ErrorState{number, source, description, helpFile, helpContext});
}

void RaiseErrorNumber(int32_t number, const std::string& description) {
    raiseFailure(number, description);
}

std::string ConnectionErrorsText(const Connection* connection) {
    if (!connection || connection->errors().empty()) return "";
    std::string text = "Error(s) from connection object: ";
    int index = 0;
    for (const auto& error : connection->errors()) {
        text += " (" + std::to_string(++index) + ")" + error.description + "[" +
                std::to_string(error.nativeError) + "]";
    }
    return text;
}

}  // namespace qel
