/*
 * Turns stored field values into JSON values and prints documents for the --json output of
 * commands. jsonValue maps nulls, numbers and text. jsonNumber first parses text that holds a
 * number and then hands the result to jsonValue, so both give whole numbers as integers. Local
 * date-times get a T separator and a colon-split zone offset. offersJson answers from a fixed list
 * of command names.
 */
#include "cli/json_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "cli/time_values.h"
#include "platform/process/clock.h"
#include "platform/failure.h"

namespace qel::cli {

Json jsonValue(const Variant& field) {
    if (field.isNull() || field.isEmpty()) return nullptr;
    if (field.isNumeric()) {
        const double value = field.toDouble();
        // Whole values below 9e15 in magnitude become integers, so 12.0 prints as 12; 9e15 is
        // below 2^53, so each such whole number is still exact in a double. Fractions stay
        // doubles, and NaN or infinity become null because JSON has no number for them.
        if (std::isfinite(value) && std::abs(value) < 9e15 && value == std::floor(value))
            return static_cast<int64_t>(value);
        return std::isfinite(value) ? Json(value) : Json(nullptr);
    }
    return field.toText();
}

Json jsonNumber(const Variant& field) {
    if (field.isNull() || field.isEmpty()) return nullptr;
    if (field.isNumeric()) return jsonValue(field);
    const std::string text = field.toText();
    // Only spaces are trimmed; text of spaces alone gives npos and so null.
    const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    if (first == std::string::npos) return nullptr;
    double value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // A parse error, leftover characters such as the x in "12.5x", or a non-finite result all give
    // null rather than text.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return nullptr;
    return jsonValue(Variant(value));
}

std::string isoLocalTime(const DateTime& local) {
    std::string iso = local.iso();  // "2026-12-13 06:12:00"
    // Replaces the separator after the ten-character date with T; the offset is then split after
    // sign and hours, so +0100 becomes +01:00.
    if (iso.size() > 10) iso[10] = 'T';
    const std::string zone = utcOffsetAt(local);  // "+0100"
    return iso + zone.substr(0, 3) + ":" + zone.substr(3);
}

Json jsonLocalTime(const Variant& field) {
    if (field.isNull() || field.isEmpty()) return nullptr;
    Json time = nullptr;
    // When reading the field as a date fails, the second lambda keeps the field's text as the
    // value instead of failing the command.
    runGuarded([&] { time = isoLocalTime(field.toDate()); },
               [&](const ErrorState&) { time = field.toText(); });
    return time;
}

std::string isoTime(std::time_t instant) {
    return isoLocalTime(localDateTime(instant));
}

void printJson(const Json& document, std::ostream& out) {
    // Indents by two spaces; with ensure_ascii off, UTF-8 is written as is rather than escaped,
    // and endl flushes each document.
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << std::endl;
}

bool offersJson(const std::string& command) {
    static const std::vector<std::string> offering = {"version",        "status", "show",     "log",
                                                      "cycle",          "doctor", "payments", "allocate",
                                                      "backend-status", "export", "confirm",  "requisition",
                                                      "bis"};
    return std::find(offering.begin(), offering.end(), command) != offering.end();
}

}  // namespace qel::cli
