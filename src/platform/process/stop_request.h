// Stop requests: how a long-running command (qelorder cycle --every) is asked to end at the next
// point where its work is whole, instead of being killed in the middle of a step.
//
// Rules:
// - Work that can be cut short checks stopRequested() between units that must finish whole (the
//   processing cycle between its steps) and returns early when it is set; a step itself never
//   looks at it.
// - StopOnSignals turns SIGTERM and SIGINT into a stop request for its lifetime: it blocks them
//   in the calling thread (make it before any other thread exists, so that every thread inherits
//   the mask and no system call of the work is interrupted) and waits for them on a thread of its
//   own. A second signal while a stop is pending ends the process at once (exit 128 + signal).
// - sleepUnlessStopped() is the interruptible pause between runs.
#pragma once

#include <signal.h>

#include <chrono>
#include <thread>

namespace qel {

bool stopRequested();
// The signal that asked for the stop (SIGTERM, SIGINT), 0 when a stop came otherwise or none did.
int stopSignal();
void requestStop(int signalNumber = 0);
// Forgets a request (tests, and a command that starts afresh).
void resetStopRequest();

// Waits `duration` or until a stop is requested; true when it returns because of a stop.
bool sleepUnlessStopped(std::chrono::milliseconds duration);

// "SIGTERM", "SIGINT", or "signal N".
const char* signalName(int signalNumber);

class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    sigset_t previousMask_;
    std::thread watcher_;
};

}  // namespace qel
