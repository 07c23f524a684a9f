// The one way qelorder commands write --json: values of the shop's rows as JSON values (amounts
// and counts as numbers, never as text), times as ISO 8601 with their zone
// ("2026-12-13T06:12:00+01:00"), one document per command on stdout. docs/json.md lists the
// fields of each command; commands that offer no JSON refuse --json with exit code 2.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "platform/variant.h"

namespace qel::cli {

using Json = nlohmann::ordered_json;

// A field as a JSON value: null for NULL or empty, a number for a number, else the text.
Json jsonValue(const Variant& field);
// A field that holds an amount or a count, also where the column stores it as text: a number,
// or null when it is empty or no number.
Json jsonNumber(const Variant& field);
// A local date-time of the shop (as the database stores them) with its zone; null for NULL.
Json jsonLocalTime(const Variant& field);
// An instant in ISO 8601 with this machine's zone.
std::string isoTime(std::time_t instant);
// A local date-time of this machine in ISO 8601 with its zone.
std::string isoLocalTime(const DateTime& local);

// Writes the document, with line ends that text tools can split on; invalid UTF-8 from stored
// data is replaced rather than failing the command.
void printJson(const Json& document, std::ostream& out);

// Whether the command (its name, or "cycle --dry-run" style) writes JSON with --json.
bool offersJson(const std::string& command);

}  // namespace qel::cli
