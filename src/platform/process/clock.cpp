/*
 * Supplies the shop's business time through now(): a value fixed by a ScopedClock when one is
 * alive, otherwise the machine's local time. The other helpers read the machine's clock directly
 * and ignore any fixed value. gFixed, guarded by gMutex, is the only shared state. Each
 * ScopedClock saves what it found there and puts it back when destroyed, so nested clocks unwind
 * in reverse order.
 */
#include "platform/process/clock.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace qel {
namespace {

std::mutex gMutex;
std::optional<DateTime> gFixed;

DateTime localNow() {
    std::time_t seconds = systemSeconds();
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                    parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace

DateTime now() {
    {
        std::lock_guard lock(gMutex);
        // Only the fixed value is copied under the lock; the real clock is read after the lock is
        // released.
        if (gFixed) return *gFixed;
    }
    return localNow();
}

std::tm tmOf(const DateTime& time) {
    std::tm parts{};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    // -1 lets mktime decide whether daylight saving applies on that date, so the offset matches
    // that moment rather than the present.
    parts.tm_isdst = -1;
    return parts;
}

std::string utcOffsetAt(const DateTime& local) {
    std::tm parts = tmOf(local);
    // mktime normalises the fields and fills tm_gmtoff, the zone's offset in seconds at that
    // moment; its return value is not needed. Example: an offset of -16200 gives 270 minutes and
    // the text "-0430".
    std::mktime(&parts);
    const long offset = parts.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60 % 100,
                  minutes % 60);
    return text;
}

ScopedClock::ScopedClock(DateTime fixed) {
    std::lock_guard lock(gMutex);
    previous_ = gFixed;
    gFixed = fixed;
}

ScopedClock::~ScopedClock() {
    std::lock_guard lock(gMutex);
    gFixed = previous_;
}

void ScopedClock::set(DateTime fixed) {
    std::lock_guard lock(gMutex);
    gFixed = fixed;
}

std::time_t systemSeconds() {
    return std::time(nullptr);
}

long systemMicrosecondsOfSecond() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000);
}

Stopwatch::Stopwatch() : started_(std::chrono::steady_clock::now()) {}

double Stopwatch::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string systemTimeText(const char* format, TimeZoneOf zone) {
    const std::time_t moment = systemSeconds();
    std::tm parts{};
    if (zone == TimeZoneOf::Utc)
        gmtime_r(&moment, &parts);
    else
        localtime_r(&moment, &parts);
    char text[64];
    // strftime returns 0 when the text does not fit in 64 bytes, and that case yields an empty
    // string.
    return std::strftime(text, sizeof text, format, &parts) == 0 ? std::string() : std::string(text);
}

}  // namespace qel
