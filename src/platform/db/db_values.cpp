/*
 * Carries values between Variants and the text both databases exchange. parameterText turns a
 * bound value into text, or into nullopt for SQL NULL. The parse functions read column text back
 * and return nullopt unless the whole text fits the expected form.
 */
#include "platform/db/db_values.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace qel {

std::optional<std::string> parameterText(const Variant& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, Variant::NullTag>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::string(v ? "1" : "0");
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Non-finite doubles take the spellings NaN, Infinity and -Infinity, and only
                // finite ones reach to_chars.
                if (std::isnan(v)) return std::string("NaN");
                if (std::isinf(v)) return std::string(v > 0 ? "Infinity" : "-Infinity");
                char buffer[64];
                // With no precision given, to_chars writes the shortest text that reads back to
                // the same double, so 0.1 becomes "0.1", and 64 characters hold any such form.
                const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
                return std::string(buffer, result.ptr);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else {
                return v.iso();
            }
        },
        value.raw());
}

std::optional<DateTime> parseDbDateTime(std::string_view text) {
    // "YYYY-MM-DD HH:MM:SS" is 19 characters; anything after it is a fraction or a zone.
    if (text.size() > 19 && (text[10] == ' ' || text[10] == 'T')) {
        const char next = text[19];
        if (next == '.' || next == '+' || next == '-' || next == 'Z') text = text.substr(0, 19);
    } else if (text.size() > 10 && text[10] != ' ' && text[10] != 'T') {
        return std::nullopt;
    }
    return DateTime::parse(text);
}

std::optional<int64_t> parseDbInteger(std::string_view text) {
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Leftover characters, as in "12abc" or "1.5" read as an integer, give nullopt, and so does a
    // number out of the int64 range.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseDbDouble(std::string_view text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace qel
