// Catching what a piece of code raises, for tests of failure paths.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/failure.h"

namespace qel::test {

// The failure `body` raises; Number 0 when it finishes.
inline ErrorState failureOf(const std::function<void()>& body) {
    ErrorState caught;
    runGuarded(body, [&](const ErrorState& state) { caught = state; });
    return caught;
}

// The number of the failure `body` raises; 0 when it finishes.
inline int32_t failureNumberOf(const std::function<void()>& body) { return failureOf(body).Number; }

}  // namespace qel::test
