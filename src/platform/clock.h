// The wall clock of the shop: the local date and time, which names export files and dates
// authorisations.
//
// Rules: everything that needs "now" asks now(); tests fix the time with a ScopedClock, which
// holds for every thread until it is destroyed (then the time before it is back).
#pragma once

#include <optional>

#include "platform/variant.h"

namespace qel {

DateTime now();

class ScopedClock {
public:
    explicit ScopedClock(DateTime fixed);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

    // Moves the fixed time, e.g. to let hours pass within one test.
    void set(DateTime fixed);

private:
    std::optional<DateTime> previous_;
};

}  // namespace qel
