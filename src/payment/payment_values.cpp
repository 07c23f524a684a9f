/*
 * Helpers for the values sent to and read from the gateway. They cover amount text that does not
 * depend on the locale, rounding done on the decimal digits rather than on the binary value, log
 * time stamps that keep increasing, and reading reply codes. replyAccepted and the strict
 * codeValue raise TypeMismatch, while replyLooksAccepted and the lenient codeValue run the same
 * reading under runGuarded and discard the failure. logTimestamp keeps static state behind a
 * mutex, so callers on several threads get distinct stamps.
 */
#include "payment/payment_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

#include "payment/ics_client.h"
#include "platform/process/clock.h"
#include "platform/failure.h"

namespace qel {

std::string amountText(double value) {
    if (value == 0) return "0";
    // fmt's "{}" formatting ignores the global locale unless "L" is given. Fifteen significant
    // digits drop binary noise: 139.16000000000003 becomes "139.16". The early return for zero
    // also makes -0.0 come out as "0".
    std::string text = fmt::format("{:.15g}", value);
    return text;
}

double roundAmount(double value, int16_t decimals) {
    // Non-finite values, negative decimal counts and magnitudes of 1e15 or more are returned
    // unchanged.
    if (!std::isfinite(value) || decimals < 0 || std::fabs(value) >= 1e15) return value;
    // Round the number as it reads (10.005 is a half, though its binary value lies just below),
    // halves to the even neighbour.
    char buffer[64];
    // to_chars in fixed format without a precision gives the shortest text that reads back as the
    // same double. So 10.005 comes out as "10.005", and its exact binary value never enters the
    // rounding.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    if (ec != std::errc()) return value;
    std::string text(buffer, end);
    const size_t point = text.find('.');
    // A value with no more fractional digits than `decimals` is already rounded and is returned as
    // it is.
    if (point == std::string::npos || text.size() - point - 1 <= static_cast<size_t>(decimals)) return value;
    std::string kept = text.substr(0, point) + text.substr(point + 1, decimals);
    const std::string rest = text.substr(point + 1 + decimals);
    // Worked example for 10.005 with 2 decimals: kept is "1000" and rest is "5", an exact half,
    // and the last digit 0 is even, so the value stays at 10.00. For 10.015, kept "1001" ends odd
    // and becomes "1002", giving 10.02. For 99.995, the 9s carry all the way to "10000", which
    // reads 100.00.
    const bool aboveHalf =
        rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    const bool half = rest[0] == '5' && !aboveHalf;
    const bool lastOdd = (kept.back() - '0') % 2 == 1;
    if (aboveHalf || (half && lastOdd)) {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[i] == '9') kept[i--] = '0';
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i];
    }
    if (decimals > 0) kept.insert(kept.size() - decimals, ".");
    double rounded = 0;
    std::from_chars(kept.data(), kept.data() + kept.size(), rounded);
    // The rounding works on the magnitude and the sign is put back afterwards, so -10.005 rounds
    // to -10, the mirror of +10.005.
    return value < 0 ? -rounded : rounded;
}

std::string logTimestamp() {
    static std::mutex mutex;
    static DateTime lastSecond;
    static long lastMicros = -1;
    std::lock_guard lock(mutex);
    const DateTime second = now();
    long micros = systemMicrosecondsOfSecond();
    // lastMicros starts at -1, so the first call is never bumped. A later call in the same second
    // whose microseconds are not past the last one is moved one microsecond beyond it.
    if (second == lastSecond && micros <= lastMicros) micros = std::min(lastMicros + 1, 999999L);
    lastSecond = second;
    lastMicros = micros;
    return fmt::format("{}.{:06d}", second.iso(), micros);
}

bool replyAccepted(const IcsClient& ics) {
    const std::string code = trim(ics.GetReplyField("ics_rcode"));
    // An empty code raises here. Any other text is compared as a number, so "1.0" also counts as
    // accepted.
    if (code.empty()) raiseFailure(errnum::TypeMismatch, "Type mismatch");
    return Variant(code).toDouble() == 1;
}

bool replyLooksAccepted(const IcsClient& ics) {
    bool accepted = false;
    // The error handler does nothing, so any failure leaves `accepted` false.
    runGuarded([&] { accepted = replyAccepted(ics); }, [](const ErrorState&) {});
    return accepted;
}

Variant codeValue(const std::string& text, bool lenient) {
    const std::string code = trim(text);
    if (code.empty()) return Variant::null();
    Variant value = Variant::null();
    const bool ok = runGuarded(
        [&] {
            const double number = Variant(code).toDouble();
            // Fractions such as "2.5" and magnitudes beyond the 32-bit integer range are rejected
            // just like text that is not a number.
            if (number != std::floor(number) || std::fabs(number) > 2147483647.0)
                raiseFailure(errnum::TypeMismatch, "Type mismatch");
            value = Variant(static_cast<long long>(number));
        },
        [](const ErrorState&) {});
    // A failure counts only when the code is strict; lenient mode returns the Null that value
    // still holds.
    if (!ok && !lenient) raiseFailure(errnum::TypeMismatch, "Type mismatch");
    return value;
}

}  // namespace qel
