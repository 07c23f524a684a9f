#include "host/korvex_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "host/home.h"
#include "lib/error_handling.h"
#include "platform/secret_scrubber.h"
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

// Whatever a caller passes, the file never holds a password or a full card number.
TEST_F(KorvexLogTest, PasswordsAndCardNumbersAreScrubbedFromEveryEntry) {
    registerSecret("Reg1stered-pw");
    LogError("FTP.PutFileViaFTP(i_sLogin = edi, i_sPassword  = S3cret-ftp)",
             "connect postgresql://shop:Db-pw-77@127.0.0.1/shop failed; Pwd=abc123; card 4111111111111111");
    LogInfo("CCPayment.Run", "retry with Reg1stered-pw, request 6543210987654321098765, amount 4111");
    LogWarning("Test", "card 5500005555555559 (Luhn), 4111111111111112 (not), file orders20261212180206.xml");
    std::ifstream in(shop_.home() + "/log/qelorder.log", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* secret :
         {"S3cret-ftp", "Db-pw-77", "abc123", "4111111111111111", "Reg1stered-pw", "5500005555555559"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    const auto entries = shop_.logEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["source"], "FTP.PutFileViaFTP(i_sLogin = edi, i_sPassword  = ********)");
    const std::string first = entries[0]["text"];
    EXPECT_NE(first.find("postgresql://shop:********@127.0.0.1/shop"), std::string::npos) << first;
    EXPECT_NE(first.find("Pwd=********;"), std::string::npos) << first;
    EXPECT_NE(first.find("card ************1111"), std::string::npos) << first;
    // A 22-digit request id and a short number are no card numbers; neither is a 16-digit run
    // that fails the Luhn check.
    const std::string second = entries[1]["text"];
    EXPECT_NE(second.find("6543210987654321098765"), std::string::npos) << second;
    EXPECT_NE(second.find("amount 4111"), std::string::npos) << second;
    EXPECT_NE(second.find("retry with ********"), std::string::npos) << second;
    const std::string third = entries[2]["text"];
    EXPECT_NE(third.find("************5559"), std::string::npos) << third;
    EXPECT_NE(third.find("4111111111111112"), std::string::npos) << third;
    // A time stamp in a file name passes the Luhn check by chance and stays.
    EXPECT_NE(third.find("orders20261212180206.xml"), std::string::npos) << third;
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
