// How values cross between Variants and the text forms both databases speak.
//
// Rules:
// - Parameters: Empty and Null are SQL NULL; Booleans are 1 and 0 (they fit integer, boolean
//   and text columns alike); doubles keep every digit needed to read them back exactly;
//   date-times are "YYYY-MM-DD HH:MM:SS", the stored form that sorts in time order.
// - Date-times read back accept that form, a bare date, a "T" separator, fractions of a
//   second and a time-zone suffix (the last two are dropped).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace qel {

// The text to send for a parameter; nullopt for SQL NULL.
std::optional<std::string> parameterText(const Variant& value);

std::optional<DateTime> parseDbDateTime(std::string_view text);

// Whole-number and floating-point text as the databases write it; nullopt when not a number.
std::optional<int64_t> parseDbInteger(std::string_view text);
std::optional<double> parseDbDouble(std::string_view text);

}  // namespace qel
