#include "host/korvex_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "host/home.h"
#include "lib/error_handling.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class KorvexLogTest : public ::testing::Test {
protected:
    test::TestShop shop_;
    KorvexLog log_;
};

TEST_F(KorvexLogTest, EachEntryIsOneJsonLine) {
    log_.WriteEntry("Test.Source", "\r\nERROR 0x5\r\n METHOD: Test\r\n", 0);
    log_.WriteEntry("Other", "progress", 2);
    const auto entries = shop_.logEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["source"], "Test.Source");
    EXPECT_EQ(entries[0]["text"], "\r\nERROR 0x5\r\n METHOD: Test\r\n");
    EXPECT_EQ(entries[0]["severity"], 0);
    EXPECT_EQ(entries[1]["severity"], 2);
    EXPECT_EQ(entries[1]["time"].get<std::string>().size(), 19u);
}

TEST_F(KorvexLogTest, TextThatIsNotUtf8IsKeptReadableInsteadOfFailing) {
    log_.WriteEntry("Confirmation",
                    std::string("Stra\xDF"
                                "e"),
                    1);  // Latin-1 from a confirmation file
    const auto entries = shop_.logEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["text"].get<std::string>().substr(0, 4), "Stra");
}

TEST_F(KorvexLogTest, TheLogFolderIsCreatedWhenMissing) {
    std::filesystem::remove_all(shop_.home() + "/log");
    log_.WriteEntry("Test", "first", 2);
    EXPECT_EQ(shop_.logEntries().size(), 1u);
}

TEST_F(KorvexLogTest, ConcurrentWritersNeverMixTheirLines) {
    constexpr int kThreads = 4, kEntries = 200;
    const std::string padding(300, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            KorvexLog log;
            for (int i = 0; i < kEntries; ++i)
                log.WriteEntry("T" + std::to_string(t), std::to_string(i) + padding, 2);
        });
    }
    for (auto& writer : writers) writer.join();
    const auto entries = shop_.logEntries();  // throws when a line is not whole JSON
    ASSERT_EQ(entries.size(), static_cast<size_t>(kThreads * kEntries));
    std::set<std::string> seen;
    for (const auto& entry : entries)
        seen.insert(entry["source"].get<std::string>() + entry["text"].get<std::string>());
    EXPECT_EQ(seen.size(), entries.size());
}

TEST_F(KorvexLogTest, AFailingLogRaisesWithoutLoggingItself) {
    std::filesystem::remove_all(shop_.home() + "/log");
    std::filesystem::create_directories(shop_.home() +
                                        "/log/qelorder.log");  // a folder where the file belongs
    EXPECT_THROW(log_.WriteEntry("Test", "lost", 0), Failure);
    // The system's own logging drops a failure of the log rather than recursing.
    LogInfo("Test.Method", "still running");
}

TEST_F(KorvexLogTest, EchoCopiesAReadableLineToStderr) {
    setLogEcho(true);
    ::testing::internal::CaptureStderr();
    log_.WriteEntry("Echo.Source", "\r\nERROR 0x35\r\n METHOD: Echo\r\n", 0);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    setLogEcho(false);
    EXPECT_NE(echoed.find("ERROR Echo.Source: ERROR 0x35\n     METHOD: Echo"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace qel
