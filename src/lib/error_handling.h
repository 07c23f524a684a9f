// Error reporting and logging of the component: the error text, the host log, and passing a
// failure on with a description that records where it passed.
//
// The error text of every entry and every raised description:
//   CR LF "ERROR 0x" HEX  CR LF " METHOD: " method  CR LF " DESC: " description "."  CR LF
//   [" INFO: " information "." CR LF]      (only when information is given)
// HEX is the number in upper-case hexadecimal without leading zeros (negative numbers as their
// 32-bit two's complement).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/connection.h"
#include "platform/failure.h"

namespace qel {

using Info = std::optional<std::string>;

enum class Severity : int16_t { Error = 0, Warning = 1, Information = 2 };

std::string FormatErrorText(const std::string& description, int32_t number, const std::string& method,
                            const Info& information = std::nullopt);

// The current failure with its description formatted around method and information.
ErrorState CaptureError(const std::string& method, const Info& information = std::nullopt);

// Logs the current failure and raises it again with the formatted description. Does nothing
// (returns) when no failure is current.
void RaiseError(const std::string& method, const Info& information = std::nullopt);

void LogError(const std::string& method, const Info& information = std::nullopt);
void LogWarning(const std::string& method, const Info& information = std::nullopt);
void LogInfo(const std::string& method, const Info& information = std::nullopt);

// One entry in the host log (Korvex.Log). With a current failure: its formatted text and its
// source; otherwise "Not an actual error" with number 0 and the method text as source.
// A failure of the log itself drops the entry from the host log (it cannot be logged without
// recursing); the entry then goes to stderr as the last place it can be seen.
void WriteLog(Severity severity, const std::string& method, const Info& information = std::nullopt);

// The number of ERROR entries this process has reported through WriteLog, whether or not the log
// could take them: an exit status decided by it does not depend on the log being writable.
uint64_t errorEntriesReported();

[[noreturn]] void RaiseErrorFull(int32_t number, const std::string& source, const std::string& description,
                                 const std::string& helpFile, int32_t helpContext);
[[noreturn]] void RaiseErrorNumber(int32_t number, const std::string& description);

// "Error(s) from connection object: " then " (1)desc[native]", " (2)..." for each error in order;
// "" without a connection or errors.
std::string ConnectionErrorsText(const Connection* connection);

}  // namespace qel
