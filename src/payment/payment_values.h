// The small value rules of the payment requests: amounts as text, rounding, the log's time
// stamps, and reading the gateway's codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/variant.h"

namespace qel {

class IcsClient;

// Up to 15 significant digits, "." as the decimal separator whatever the locale, no
// thousands separator ("10", "139.16", "12.5").
std::string amountText(double value);
// Rounds to `decimals` places, halves to the even neighbour.
double roundAmount(double value, int16_t decimals);

// "YYYY-MM-DD HH:MM:SS.ffffff" of now(), strictly increasing within the process, so that
// MAX(REQUEST_DATETIME) picks one row even for requests in the same second.
std::string logTimestamp();

// The reply decision: "ics_rcode" read as a number equals 1. A code that is not a number fails
// with 13 "Type mismatch".
bool replyAccepted(const IcsClient& ics);
// The same without failing: false for a code that is not a number.
bool replyLooksAccepted(const IcsClient& ics);

// A gateway code for an integer column: "" gives Null, a whole number its value; other text
// fails with 13 (or gives Null when lenient).
Variant codeValue(const std::string& text, bool lenient = false);

}  // namespace qel
