#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace qel {
namespace {

std::mutex gMutex;
std::optional<DateTime> gFixed;

DateTime localNow() {
    std::time_t seconds = std::time(nullptr);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                    parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace

DateTime now() {
    {
        std::lock_guard lock(gMutex);
        if (gFixed) return *gFixed;
    }
    return localNow();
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

}  // namespace qel
