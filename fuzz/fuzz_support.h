// What every fuzz target shares: the readers log through the host's log component, so a target
// keeps one in memory (emptied after each input) instead of writing a file per failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/test_host_doubles.h"

namespace qel::fuzz {

inline std::string_view textOf(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One per process; clear() after each input keeps memory flat over millions of inputs.
inline test::RecordingLog& log() {
    static test::RecordingLog recording;
    return recording;
}

}  // namespace qel::fuzz
