/*
 * Keeps one process-wide stop request that work polls and that wakes sleepers, and StopOnSignals
 * feeds it from SIGTERM and SIGINT. The flag and the signal are set under gMutex before the
 * condition variable is notified, so sleepUnlessStopped cannot miss a request between its check
 * and its wait. A watcher thread takes the blocked signals with sigwait. The destructor sets
 * gWatcherEnding and sends that thread SIGTERM so its pending sigwait returns.
 */
#include "platform/process/stop_request.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qel {
namespace {

std::mutex gMutex;
std::condition_variable gStopped;
std::atomic<int> gSignal{0};
std::atomic<bool> gRequested{false};
// Set by ~StopOnSignals before it wakes its watcher with a signal of its own.
std::atomic<bool> gWatcherEnding{false};

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

bool stopRequested() {
    return gRequested.load();
}

int stopSignal() {
    return gSignal.load();
}

void requestStop(int signalNumber) {
    {
        std::lock_guard lock(gMutex);
        gSignal = signalNumber;
        gRequested = true;
    }
    gStopped.notify_all();
}

void resetStopRequest() {
    std::lock_guard lock(gMutex);
    gRequested = false;
    gSignal = 0;
}

bool sleepUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(gMutex);
    return gStopped.wait_for(lock, duration, [] { return gRequested.load(); });
}

const char* signalName(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "a signal";
    }
}

StopOnSignals::StopOnSignals() {
    gWatcherEnding = false;
    const sigset_t set = stopSignals();
    // The previous mask is saved so the destructor can restore it, and threads made afterwards
    // inherit the blocked set.
    pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
    watcher_ = std::thread([set] {
        for (;;) {
            int signalNumber = 0;
            if (sigwait(&set, &signalNumber) != 0) continue;
            if (gWatcherEnding) return;
            if (stopRequested()) {
                // The person insists: no more waiting for the step to end.
                static const char kMessage[] = "qelorder: second signal, stopping at once\n";
                [[maybe_unused]] const ssize_t written =
                    ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
                // _Exit skips destructors and atexit handlers. The message goes out through write
                // rather than stdio.
                std::_Exit(128 + signalNumber);
            }
            requestStop(signalNumber);
        }
    });
}

StopOnSignals::~StopOnSignals() {
    gWatcherEnding = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

}  // namespace qel
