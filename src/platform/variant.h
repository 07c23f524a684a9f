// Variant: the one value type of the component. It carries database fields, parameters and
// dictionary items, and holds every conversion the system uses, so that the rules for Null,
// overflow and rounding live in exactly one place.
//
// Rules:
// - Empty is "never assigned" and converts to "" / 0 / false; Null is "no value" and fails every
//   conversion with 94 "Invalid use of Null" (callers that want "" for Null use textOrEmpty()).
// - Integer conversions round halves to even and fail with 6 "Overflow" outside their range.
// - Text that is not a number fails numeric conversions with 13 "Type mismatch".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qel {

// A calendar date and wall-clock time, without time zone (the shop's local time).
struct DateTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;

    auto operator<=>(const DateTime&) const = default;

    // "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS[.fff]" (what both databases
    // return); nullopt for anything else.
    static std::optional<DateTime> parse(std::string_view text);
    // "YYYY-MM-DD HH:MM:SS": the stored form, which sorts in time order.
    std::string iso() const;
};

// Formats with one of the system's patterns: "yyyymmdd", "mm/dd/yyyy", "yyyymmddhhmmss".
// Any other pattern fails with 5 "Invalid procedure call or argument".
std::string formatDate(const DateTime& value, std::string_view pattern);

// Hours passed from `from` to `to`, counted as clock-hour boundaries crossed (10:59 -> 11:01 is 1).
int64_t hoursBetween(const DateTime& from, const DateTime& to);

// Rounds to the nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double value);

class Variant {
public:
    enum class Type { Empty, Null, Boolean, Integer, Double, Text, Date };
    struct NullTag {};

    Variant() = default;
    Variant(NullTag) : value_(NullTag{}) {}
    Variant(bool v) : value_(v) {}
    Variant(int v) : value_(int64_t{v}) {}
    Variant(long v) : value_(int64_t{v}) {}
    Variant(long long v) : value_(int64_t{v}) {}
    Variant(double v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(std::string_view v) : value_(std::string(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(DateTime v) : value_(v) {}

    static Variant null() { return Variant(NullTag{}); }

    Type type() const;
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isText() const { return type() == Type::Text; }
    bool isNumeric() const { return type() == Type::Integer || type() == Type::Double; }

    // Conversions; see the rules at the top of this file.
    std::string toText() const;   // numbers in their shortest form ("7.5", "10"), dates as iso()
    bool toBool() const;          // "true"/"false" in any case, or a number (0 is false)
    int16_t toInt16() const;
    int32_t toInt32() const;
    int64_t toInt64() const;
    double toDouble() const;
    DateTime toDate() const;      // from a date or from text DateTime::parse accepts

    // The raw alternatives, for drivers and tests.
    const std::variant<std::monostate, NullTag, bool, int64_t, double, std::string, DateTime>& raw() const {
        return value_;
    }

    // Same type and same value (Empty == Empty, Null == Null); no conversion.
    bool operator==(const Variant& other) const;

private:
    std::variant<std::monostate, NullTag, bool, int64_t, double, std::string, DateTime> value_;
};

inline bool operator==(const Variant::NullTag&, const Variant::NullTag&) { return true; }

// Null (and Empty) become "", anything else its text with leading and trailing blanks removed:
// the reading rule for text columns.
std::string textOrEmpty(const Variant& value);

// Removes leading and trailing blanks (spaces only, as the shop's trim does).
std::string trim(std::string_view text);
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace qel
