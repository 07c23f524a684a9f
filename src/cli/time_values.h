// Times and durations as an operator types them, parsed once at the edge of the command line.
//
//   durations   "90" (seconds), "30s", "5m", "1h", "2d"; above zero
//   points      "2026-12-12", "2026-12-12 20:30", "2026-12-12T20:30:05" (the machine's local
//               time), or a duration back from now ("2h": two hours ago)
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace qel::cli {

std::optional<std::chrono::seconds> parseDuration(std::string_view text);
// The instant a point stands for, as seconds since the epoch.
std::optional<std::time_t> parseTimePoint(std::string_view text, std::time_t now);

// The local wall-clock time of an instant, as the shop database stores date-times.
DateTime localDateTime(std::time_t instant);

// CLI11 checks with plain messages ("--every: must be a duration such as 90, 30s, 5m or 1h").
CLI::Validator durationCheck();
CLI::Validator timePointCheck();

}  // namespace qel::cli
