// The wall clock of the shop: the local date and time, which names export files and dates
// authorisations.
//
// Rules: everything that needs "now" asks now(); tests fix the time with a ScopedClock, which
// holds for every thread until it is destroyed (then the time before it is back).
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "platform/variant.h"

namespace qel {

DateTime now();

// "+0100": how far the machine's time zone stood from UTC at that local time (daylight saving
// included), so that a stored local time can be read anywhere.
std::string utcOffsetAt(const DateTime& local);

// The broken-down time of a date-time for mktime()/timegm(), daylight saving left to them.
std::tm tmOf(const DateTime& time);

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
