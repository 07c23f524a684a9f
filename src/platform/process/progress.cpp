/*
 * Draws one in-place progress line on a stream chosen at run time and shared by every Progress
 * through gOut and gLineShown. A Progress decides at construction whether it is active and draws
 * at once. It redraws on advance() at most every 100 ms and clears the line when destroyed.
 * clearProgressLine erases only while a line is marked as shown.
 */
#include "platform/process/progress.h"

#include <atomic>

namespace qel {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::atomic<std::ostream*> gOut{nullptr};
// True while a progress line stands on the screen.
std::atomic<bool> gLineShown{false};

}  // namespace

void enableProgress(std::ostream* out) {
    clearProgressLine();
    gOut = out;
}

bool progressEnabled() {
    return gOut.load() != nullptr;
}

void clearProgressLine() {
    std::ostream* out = gOut.load();
    if (out == nullptr || !gLineShown.exchange(false)) return;
    // Back to the start of the line, then erase to its end.
    *out << "\r\x1b[K" << std::flush;
}

std::string groupedCount(size_t count) {
    std::string digits = std::to_string(count);
    // Example: 1234567 gets a comma at position 4 ("1234,567"), then at position 1 ("1,234,567").
    // Counts of three digits or fewer are left unchanged.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

Progress::Progress(std::string_view step, size_t total, std::string_view unit)
    : active_(progressEnabled()), total_(total) {
    if (!active_) return;
    step_ = step;
    unit_ = unit;
    draw(true);
}

Progress::~Progress() {
    if (active_) clearProgressLine();
}

void Progress::draw(bool force) {
    std::ostream* out = gOut.load();
    if (out == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDrawn_ < kRedrawEvery) return;
    lastDrawn_ = now;
    *out << "\r" << step_ << ": " << groupedCount(done_) << "/" << groupedCount(total_) << " " << unit_
         << "\x1b[K" << std::flush;
    gLineShown = true;
}

}  // namespace qel
