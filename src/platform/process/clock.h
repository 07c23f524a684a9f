// The wall clock of the shop: the local date and time, which names export files and dates
// authorisations.
//
// Rules: everything that needs "now" asks now(); tests fix the time with a ScopedClock, which
// holds for every thread until it is destroyed (then the time before it is back).
#pragma once

#include <chrono>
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

// The machine's present moment as text in a strftime format, in UTC or in the machine's zone:
// for records of when something happened on this machine (access lines, payment intents, the
// day a token was made, the stamp of a cycle line). The shop's business time is now().
enum class TimeZoneOf { Utc, Machine };
std::string systemTimeText(const char* format, TimeZoneOf zone);

// The machine's present moment in seconds since the epoch, for ages and for records of when
// something happened on this machine (not fixed by a ScopedClock, like systemTimeText).
std::time_t systemSeconds();

// The microseconds within the machine's present second (0 to 999999), for time stamps finer than
// a second beside now() (not fixed by a ScopedClock either).
long systemMicrosecondsOfSecond();

// How long something takes, on the monotonic clock: started when made.
class Stopwatch {
public:
    Stopwatch();
    double seconds() const;

private:
    std::chrono::steady_clock::time_point started_;
};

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
