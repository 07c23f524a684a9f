/*
 * Implements the Variant conversions and the date and text helpers they use. Each to* method
 * switches on type(); Null always raises Invalid use of Null, and a kind with no conversion raises
 * Type mismatch. Text becomes a number through parseNumber, which keeps whole numbers exact in
 * int64_t and otherwise reads a double. Doubles become integers through toWhole, which rounds half
 * to even and checks the range, and narrow then fits the 64-bit result into smaller types. Dates
 * pass between text and DateTime through DateTime::parse and iso(), and chrono does the calendar
 * checks and day counts.
 */
#include "platform/variant.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/failure.h"

namespace qel {
namespace {

// Each raise helper is [[noreturn]], so a switch case that calls one needs no break or return
// after it.
[[noreturn]] void raiseNull() {
    raiseFailure(errnum::InvalidUseOfNull, "Invalid use of Null");
}
[[noreturn]] void raiseMismatch() {
    raiseFailure(errnum::TypeMismatch, "Type mismatch");
}
[[noreturn]] void raiseOverflow() {
    raiseFailure(errnum::Overflow, "Overflow");
}

// Lengths are compared first, then byte by byte through std::tolower, so only single-byte letters
// fold.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A number written in text: an optional sign, digits with at most one decimal point, an optional
// exponent, blanks around it allowed. Whole numbers stay exact as integers.
struct ParsedNumber {
    // True only when whole holds the exact value; real is filled in both cases, so a caller that
    // wants a double can always read it.
    bool integral = false;
    int64_t whole = 0;
    double real = 0;
};

std::optional<ParsedNumber> parseNumber(std::string_view raw) {
    std::string text = trim(raw);
    if (text.empty()) return std::nullopt;
    bool hasDigit = false;
    bool integral = true;
    // This pass checks only which characters occur: a sign may stand at the start or right after
    // an exponent letter, and any '.', 'e' or 'E' sends the text down the double path.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            hasDigit = true;
        } else if (c == '.' || c == 'e' || c == 'E') {
            integral = false;
        } else if ((c == '+' || c == '-') && (i == 0 || text[i - 1] == 'e' || text[i - 1] == 'E')) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    // Texts made only of signs, points or exponent letters, such as "." or "-", stop here.
    if (!hasDigit) return std::nullopt;
    std::string_view body = text;
    bool negative = false;
    // The sign is stripped because from_chars into an unsigned type takes no sign and into a
    // double takes no '+'.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    ParsedNumber result;
    if (integral) {
        uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
        // A magnitude above INT64_MAX falls through to the double path, which is how
        // "-9223372036854775808" still reaches INT64_MIN: toWhole accepts -2^63.
        if (ec == std::errc() && end == body.data() + body.size() &&
            magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            result.integral = true;
            result.whole = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
            result.real = static_cast<double>(result.whole);
            return result;
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // The whole body must be consumed, so "1.2.3" yields nullopt; only a complete number that is
    // too large, such as "1e999", gets as far as Overflow.
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) raiseOverflow();
    if (ec != std::errc()) return std::nullopt;
    result.real = negative ? -value : value;
    return result;
}

// The range is checked after rounding, and the negated test also catches NaN. With 2^63 as the
// exclusive upper bound, 1e19 overflows while -2^63 passes.
int64_t toWhole(double value, double low, double highExclusive) {
    double rounded = roundHalfEven(value);
    if (!(rounded >= low && rounded < highExclusive)) raiseOverflow();
    return static_cast<int64_t>(rounded);
}

// 32767.5 rounds to 32768, which fails here for int16_t.
template <class Int>
Int narrow(int64_t value) {
    if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) raiseOverflow();
    return static_cast<Int>(value);
}

// Days since 1970-01-01 from chrono's sys_days, negative for earlier dates such as the default
// 1899-12-30.
int64_t dayNumber(const DateTime& value) {
    using namespace std::chrono;
    return sys_days(year_month_day(year(value.year), month(static_cast<unsigned>(value.month)),
                                   day(static_cast<unsigned>(value.day))))
        .time_since_epoch()
        .count();
}

// year_month_day::ok checks the month and the day against that month's length, leap years
// included, so 2024-02-29 passes and 2024-02-30 does not.
bool validDate(int y, int m, int d) {
    using namespace std::chrono;
    return year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))).ok();
}

// Reads exactly `width` digits at `pos`.
bool readDigits(std::string_view text, size_t pos, size_t width, int& out) {
    if (pos + width > text.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

std::string formatDouble(double value) {
    char buffer[400];
    double magnitude = std::fabs(value);
    // Fixed notation for the magnitudes people write by hand; the shortest general form (with
    // an exponent) only where fixed notation would run to many zeros.
    bool ordinary = value == 0 || (magnitude >= 1e-7 && magnitude < 1e16);
    auto [end, ec] = ordinary ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return std::to_string(value);
    std::string text(buffer, end);
    // Negative zero comes out of to_chars as "-0".
    if (text == "-0") text = "0";
    return text;
}

}  // namespace

std::optional<DateTime> DateTime::parse(std::string_view text) {
    DateTime value;
    // Positions are fixed, so "2024-3-9" fails on its length.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (!readDigits(text, 0, 4, value.year) || !readDigits(text, 5, 2, value.month) ||
        !readDigits(text, 8, 2, value.day))
        return std::nullopt;
    if (!validDate(value.year, value.month, value.day)) return std::nullopt;
    if (text.size() == 10) return value;
    if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (!readDigits(text, 11, 2, value.hour) || !readDigits(text, 14, 2, value.minute) ||
        !readDigits(text, 17, 2, value.second))
        return std::nullopt;
    // Range checks stand in for a calendar check of the time, so 24:00:00 is refused.
    if (value.hour > 23 || value.minute > 59 || value.second > 59) return std::nullopt;
    if (text.size() == 19) return value;
    // Fractions of a second are dropped.
    if (text[19] != '.' || text.size() == 20) return std::nullopt;
    // At least one digit must follow the point, and only digits, so "14:05:07." fails.
    for (size_t i = 20; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    return value;
}

std::string DateTime::iso() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    return buffer;
}

std::string formatDate(const DateTime& value, std::string_view pattern) {
    char buffer[64];
    // Matching ignores case, so "YYYYMMDD" is accepted too.
    std::string lowered = toLower(pattern);
    if (lowered == "yyyymmdd") {
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", value.year, value.month, value.day);
    } else if (lowered == "mm/dd/yyyy") {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", value.month, value.day, value.year);
    } else if (lowered == "yyyymmddhhmmss") {
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", value.year, value.month, value.day,
                      value.hour, value.minute, value.second);
    } else {
        raiseFailure(errnum::InvalidCall, "Invalid procedure call or argument");
    }
    return buffer;
}

// Minutes and seconds are dropped before subtracting. Going from 23:30 to 00:10 the next day gives
// (d+1)*24+0 - (d*24+23) = 1, and the reverse order gives a negative count.
int64_t hoursBetween(const DateTime& from, const DateTime& to) {
    int64_t fromHours = dayNumber(from) * 24 + from.hour;
    int64_t toHours = dayNumber(to) * 24 + to.hour;
    return toHours - fromHours;
}

// Non-finite values come back unchanged and fail later in toWhole. For -2.5, floor is -3 with
// fraction 0.5, and fmod(-3, 2) = -1 is odd, so the result is -2.
double roundHalfEven(double value) {
    if (!std::isfinite(value)) return value;
    double floor = std::floor(value);
    double fraction = value - floor;
    if (fraction < 0.5) return floor;
    if (fraction > 0.5) return floor + 1;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

Variant::Type Variant::type() const {
    // The index follows the alternative order of value_ (monostate, NullTag, bool, int64_t,
    // double, std::string, DateTime); default takes DateTime at index 6.
    switch (value_.index()) {
        case 0:
            return Type::Empty;
        case 1:
            return Type::Null;
        case 2:
            return Type::Boolean;
        case 3:
            return Type::Integer;
        case 4:
            return Type::Double;
        case 5:
            return Type::Text;
        default:
            return Type::Date;
    }
}

std::string Variant::toText() const {
    switch (type()) {
        case Type::Empty:
            return "";
        case Type::Null:
            raiseNull();
        case Type::Boolean:
            return std::get<bool>(value_) ? "True" : "False";
        case Type::Integer:
            return std::to_string(std::get<int64_t>(value_));
        case Type::Double:
            return formatDouble(std::get<double>(value_));
        case Type::Text:
            return std::get<std::string>(value_);
        case Type::Date:
            return std::get<DateTime>(value_).iso();
    }
    // Every Type returns or raises inside the switch; this raise keeps the function from reaching
    // its end.
    raiseMismatch();
}

bool Variant::toBool() const {
    switch (type()) {
        case Type::Empty:
            return false;
        case Type::Null:
            raiseNull();
        case Type::Boolean:
            return std::get<bool>(value_);
        case Type::Integer:
            return std::get<int64_t>(value_) != 0;
        case Type::Double:
            return std::get<double>(value_) != 0;
        case Type::Text: {
            // Text is trimmed before the word test; "yes" and "" are neither a word nor a number,
            // so they raise Type mismatch.
            std::string text = trim(std::get<std::string>(value_));
            if (equalsIgnoreCase(text, "true")) return true;
            if (equalsIgnoreCase(text, "false")) return false;
            auto number = parseNumber(text);
            if (!number) raiseMismatch();
            return number->integral ? number->whole != 0 : number->real != 0;
        }
        case Type::Date:
            break;
    }
    raiseMismatch();
}

int64_t Variant::toInt64() const {
    constexpr double kLow = -9223372036854775808.0;
    constexpr double kHigh = 9223372036854775808.0;
    switch (type()) {
        case Type::Empty:
            return 0;
        case Type::Null:
            raiseNull();
        case Type::Boolean:
            return std::get<bool>(value_) ? 1 : 0;
        case Type::Integer:
            return std::get<int64_t>(value_);
        case Type::Double:
            return toWhole(std::get<double>(value_), kLow, kHigh);
        case Type::Text: {
            auto number = parseNumber(std::get<std::string>(value_));
            if (!number) raiseMismatch();
            // Exact integers skip rounding, while " 7.5 " goes through toWhole and becomes 8.
            return number->integral ? number->whole : toWhole(number->real, kLow, kHigh);
        }
        case Type::Date:
            break;
    }
    raiseMismatch();
}

int32_t Variant::toInt32() const {
    return narrow<int32_t>(toInt64());
}
int16_t Variant::toInt16() const {
    return narrow<int16_t>(toInt64());
}

double Variant::toDouble() const {
    switch (type()) {
        case Type::Empty:
            return 0;
        case Type::Null:
            raiseNull();
        case Type::Boolean:
            return std::get<bool>(value_) ? 1 : 0;
        case Type::Integer:
            return static_cast<double>(std::get<int64_t>(value_));
        case Type::Double:
            return std::get<double>(value_);
        case Type::Text: {
            auto number = parseNumber(std::get<std::string>(value_));
            if (!number) raiseMismatch();
            return number->real;
        }
        case Type::Date:
            break;
    }
    raiseMismatch();
}

DateTime Variant::toDate() const {
    switch (type()) {
        case Type::Empty:
            return DateTime{};
        case Type::Null:
            raiseNull();
        case Type::Date:
            return std::get<DateTime>(value_);
        case Type::Text: {
            // DateTime::parse does not trim, so blanks are removed here first.
            auto parsed = DateTime::parse(trim(std::get<std::string>(value_)));
            if (!parsed) raiseMismatch();
            return *parsed;
        }
        default:
            break;
    }
    raiseMismatch();
}

bool Variant::operator==(const Variant& other) const {
    // std::variant equality compares the alternatives first, so Variant(1) and Variant(1.0)
    // differ; NullTag needs the operator== declared in the header.
    return value_ == other.value_;
}

std::string textOrEmpty(const Variant& value) {
    if (value.isNull() || value.isEmpty()) return "";
    return trim(value.toText());
}

std::string trim(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return "";
    size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string toLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string toUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    // An empty from would match at every position without advancing, so the text is returned
    // unchanged.
    if (from.empty()) return std::string(text);
    size_t pos = 0;
    while (true) {
        size_t found = text.find(from, pos);
        if (found == std::string_view::npos) break;
        result.append(text.substr(pos, found - pos));
        result.append(to);
        // The search resumes after the replaced match, so matches never overlap: "aaa" with "aa"
        // replaced by "b" gives "ba".
        pos = found + from.size();
    }
    result.append(text.substr(pos));
    return result;
}

}  // namespace qel
