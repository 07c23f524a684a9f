// Progress of long work for a person watching a terminal: one line on stderr that updates in
// place ("export BIS 1: 1,200/10,000 orders"), redrawn at most ten times a second and cleared
// when the work ends.
//
// Rules:
// - Nothing is shown unless the command line enabled it with enableProgress(); qelorder does so
//   only when stdout and stderr are both terminals, so logs, pipes and cron mails never see a
//   carriage return.
// - A loop makes one Progress before it starts and calls advance() once per item; the line is
//   cleared when the Progress ends. While disabled, advance() costs one test of a flag.
// - One line at a time: a Progress made while another is showing takes the line over.
// - Anything else written to stderr should call clearProgressLine() first (the log's -v copy
//   does), so that its text does not run on from the progress line.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace qel {

// Shows progress lines on `out` from now on; nullptr turns them off again.
void enableProgress(std::ostream* out);
bool progressEnabled();

// Takes a drawn progress line off the screen (the next advance() draws it again).
void clearProgressLine();

// "1,200", "10,000": a count with thousands separated, as people read it.
std::string groupedCount(size_t count);

class Progress {
public:
    // `step` names the work ("export BIS 1"), `total` the items it has, `unit` what they are.
    Progress(std::string_view step, size_t total, std::string_view unit = "orders");
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(size_t count = 1) {
        done_ += count;
        if (active_) draw(false);
    }

private:
    void draw(bool force);

    bool active_;
    std::string step_;
    std::string unit_;
    size_t total_;
    size_t done_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace qel
