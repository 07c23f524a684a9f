/*
 * Parses the durations and time points that the command line accepts, and wraps both parsers as
 * CLI11 validators. parseTimePoint tries a duration first, so "2h" means two hours before now, and
 * reads a date only when that fails. The validators only accept or reject, so the command parses
 * the same text again later. localDateTime turns an instant back into local wall-clock parts.
 */
#include "cli/time_values.h"
#include "platform/process/clock.h"

#include <cctype>

namespace qel::cli {

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
    // A leading digit is required, so "", "-5" and "m" fail here.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
    size_t digits = 0;
    long long number = 0;
    for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])); ++digits) {
        number = number * 10 + (text[digits] - '0');
        // Checking during the digit loop stops a long run such as twenty nines before it can
        // overflow long long.
        if (number > 100'000'000) return std::nullopt;  // more than three years: a typo
    }
    const std::string_view unit = text.substr(digits);
    long long factor = 0;
    if (unit.empty() || unit == "s") {
        factor = 1;
    } else if (unit == "m") {
        factor = 60;
    } else if (unit == "h") {
        factor = 3600;
    } else if (unit == "d") {
        factor = 86400;
    } else {
        return std::nullopt;
    }
    // The cap is checked again after the unit is applied: "4000d" is 345,600,000 seconds and
    // fails; "0" and "0s" fail because the number is not above zero.
    if (number <= 0 || number * factor > 100'000'000) return std::nullopt;
    return std::chrono::seconds(number * factor);
}

std::optional<std::time_t> parseTimePoint(std::string_view text, std::time_t now) {
    if (const auto back = parseDuration(text)) return now - static_cast<std::time_t>(back->count());
    std::string value(text);
    // A bare date becomes midnight and a minute-precision time gains ":00"; a 'T' separator
    // becomes a blank. Any other length fails the size check after parsing.
    if (value.size() == 10) value += " 00:00:00";
    if (value.size() == 16) value += ":00";
    if (value.size() == 19 && value[10] == 'T') value[10] = ' ';
    const std::optional<DateTime> parsed = DateTime::parse(value);
    if (!parsed || value.size() != 19) return std::nullopt;
    std::tm parts{};
    parts.tm_year = parsed->year - 1900;
    parts.tm_mon = parsed->month - 1;
    parts.tm_mday = parsed->day;
    parts.tm_hour = parsed->hour;
    parts.tm_min = parsed->minute;
    parts.tm_sec = parsed->second;
    // -1 lets mktime decide daylight saving from the local zone.
    parts.tm_isdst = -1;
    const std::time_t instant = std::mktime(&parts);
    // mktime gives -1 for a time it cannot represent.
    if (instant == static_cast<std::time_t>(-1)) return std::nullopt;
    return instant;
}

DateTime localDateTime(std::time_t instant) {
    std::tm parts{};
    localtime_r(&instant, &parts);
    return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                    parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

CLI::Validator durationCheck() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            return parseDuration(value) ? "" : "must be a duration such as 90, 30s, 5m or 1h";
        },
        "DURATION");
}

CLI::Validator timePointCheck() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            return parseTimePoint(value, systemSeconds())
                       ? ""
                       : "must be a date and time such as 2026-12-12, '2026-12-12 20:30' or a time back "
                         "from now such as 2h or 3d";
        },
        "TIME");
}

}  // namespace qel::cli
