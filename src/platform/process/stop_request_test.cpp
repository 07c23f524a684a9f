/*
 * Exercises the process-wide stop request. A request from another thread ends a long pause, and a
 * pause without one runs its time. Under StopOnSignals a real SIGTERM becomes a request with its
 * signal recorded, and the signal mask is restored afterwards.
 */
#include "platform/process/stop_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace qel {
namespace {

class StopRequestTest : public ::testing::Test {
protected:
    // The request is global state, so it is cleared before and after each test to keep one test's
    // stop from leaking into the next.
    void SetUp() override { resetStopRequest(); }
    void TearDown() override { resetStopRequest(); }
};

TEST_F(StopRequestTest, APauseEndsWhenAStopIsRequested) {
    std::thread other([] { requestStop(SIGINT); });
    EXPECT_TRUE(sleepUnlessStopped(std::chrono::hours(1)));
    other.join();
    EXPECT_TRUE(stopRequested());
    EXPECT_EQ(stopSignal(), SIGINT);
    EXPECT_STREQ(signalName(stopSignal()), "SIGINT");
}

TEST_F(StopRequestTest, APauseWithoutAStopRunsItsTime) {
    EXPECT_FALSE(sleepUnlessStopped(std::chrono::milliseconds(1)));
    EXPECT_FALSE(stopRequested());
}

// SIGTERM sent to the process becomes a request instead of ending it; afterwards the signal's
// own handling is back.
TEST_F(StopRequestTest, SigtermBecomesAStopRequestWhileWatched) {
    {
        const StopOnSignals signals;
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        EXPECT_TRUE(sleepUnlessStopped(std::chrono::hours(1)));
        EXPECT_EQ(stopSignal(), SIGTERM);
    }
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGTERM));
    EXPECT_FALSE(sigismember(&blocked, SIGINT));
}

}  // namespace
}  // namespace qel
