// The log's order index: it finds what the log's order filter finds, files the entries written
// before it existed (rotated files too) on its first use, stays right with several processes
// writing, says so when a copy could not be written, and follows the log's rotation.
#include "host/log_order_index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "host/korvex_log.h"
#include "lib/log_order.h"
#include "platform/process/clock.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string entryLine(const std::string& time, const std::string& text, const std::string& order = "") {
    nlohmann::json entry = {{"time", time}, {"zone", "+0000"}, {"severity", 2}, {"source", "S"}, {"text", text}};
    if (!order.empty()) entry["order"] = order;
    return entry.dump();
}

std::vector<std::string> textsOf(const std::optional<std::vector<std::string>>& lines) {
    std::vector<std::string> texts;
    if (!lines) return texts;
    for (const std::string& line : *lines) texts.push_back(nlohmann::json::parse(line).at("text"));
    return texts;
}

class LogOrderIndexTest : public ::testing::Test {
protected:
    std::string folder() const { return shop_.home() + "/log/"; }

    // Runs `writer` in `count` child processes at once and waits for them all.
    static void inProcesses(int count, const std::function<void(int)>& writer) {
        std::vector<pid_t> children;
        for (int k = 0; k < count; ++k) {
            const pid_t child = ::fork();
            if (child == 0) {
                writer(k);
                std::_Exit(0);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }

    // The texts of the log's entries with this order field, sorted, read from the log itself.
    std::vector<std::string> loggedTextsOf(const std::string& order) const {
        std::vector<std::string> texts;
        for (const auto& entry : shop_.logEntries())
            if (entry.value("order", "") == order) texts.push_back(entry.at("text"));
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    void expectIndexAgreesWithTheLog(const std::vector<std::string>& orders) const {
        for (const std::string& order : orders) {
            std::vector<std::string> indexed = textsOf(indexedLogLines(order));
            std::sort(indexed.begin(), indexed.end());
            EXPECT_EQ(indexed, loggedTextsOf(order)) << order;
        }
    }

    test::TestShop shop_;
    KorvexLog log_;
};

TEST_F(LogOrderIndexTest, FindsTheEntriesThatNameAnOrderByFieldSourceOrText) {
    ASSERT_TRUE(ensureOrderIndex());
    {
        const LogOrderScope naming("W1001");
        log_.WriteEntry("CCPayment.Run", "the gateway refused", 0);
    }
    log_.WriteEntry("WebOrderExport", "processing order 'W1001', ERROR 0x80040E14", 0);
    log_.WriteEntry("Backend W1001", "answered", 2);
    log_.WriteEntry("Backend", "order W10010 is late; B-77 too", 1);
    log_.WriteEntry("Other", "nothing about orders", 2);
    const struct {
        std::string id;
        std::vector<std::string> texts;
    } cases[] = {
        {"W1001", {"the gateway refused", "processing order 'W1001', ERROR 0x80040E14", "answered"}},
        {"W10010", {"order W10010 is late; B-77 too"}},
        {"B-77", {"order W10010 is late; B-77 too"}},
        {"W100", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(textsOf(indexedLogLines(c.id)), c.texts) << c.id;
    // Ids the index does not file are left to the caller, who reads the log.
    for (const char* id : {"0x80040E14", "12345", "W1.1", "Other", ""}) {
        EXPECT_FALSE(indexedOrderId(id)) << id;
        EXPECT_FALSE(indexedLogLines(id).has_value()) << id;
    }
}

// Entries written before the index existed, in the files logrotate left, are filed on first use,
// oldest first; later entries are filed as they are written.
TEST_F(LogOrderIndexTest, EntriesWrittenBeforeTheIndexAreFoundInRotatedFiles) {
    fs::create_directories(folder());
    test::writeFile(folder() + "qelorder.log.2", entryLine("2025-05-01 10:00:00", "oldest", "W1001") + "\n" +
                                                     entryLine("2025-05-01 10:00:01", "about W1002") + "\n");
    ASSERT_EQ(std::system(("gzip '" + folder() + "qelorder.log.2'").c_str()), 0);
    test::writeFile(folder() + "qelorder.log.1", entryLine("2025-06-01 10:00:00", "older W1001") + "\n");
    test::writeFile(folder() + "qelorder.log", "not json\n" + entryLine("2025-06-02 10:00:00", "newest", "W1001") +
                                                   "\n" + entryLine("2025-06-02 10:00:01", "cut short W1001"));
    EXPECT_FALSE(fs::exists(orderIndexFolder() + "/complete"));
    EXPECT_EQ(textsOf(indexedLogLines("W1001")),
              (std::vector<std::string>{"oldest", "older W1001", "newest", "cut short W1001"}));
    EXPECT_TRUE(fs::exists(orderIndexFolder() + "/complete"));
    EXPECT_EQ(textsOf(indexedLogLines("W1002")), std::vector<std::string>{"about W1002"});

    test::writeFile(folder() + "qelorder.log", "");  // a rotation's fresh file
    log_.WriteEntry("S", "written now for W1001", 2);
    EXPECT_EQ(textsOf(indexedLogLines("W1001")).back(), "written now for W1001");
}

TEST_F(LogOrderIndexTest, TwoWriterProcessesKeepTheIndexRight) {
    ASSERT_TRUE(ensureOrderIndex());
    inProcesses(2, [](int writer) {
        KorvexLog log;
        for (int k = 0; k < 200; ++k) {
            const LogOrderScope naming("W" + std::to_string(2000 + k % 5));
            log.WriteEntry("Writer", "entry " + std::to_string(k) + " of writer " + std::to_string(writer), 2);
        }
    });
    ASSERT_EQ(shop_.logEntries().size(), 400u);
    expectIndexAgreesWithTheLog({"W2000", "W2001", "W2002", "W2003", "W2004"});
    EXPECT_EQ(textsOf(indexedLogLines("W2000")).size(), 80u);
}

// The one-time build runs while processes go on writing: what they write meanwhile is read from
// the log, and every entry after the build is filed by its writer.
TEST_F(LogOrderIndexTest, ABuildWhileProcessesWriteMissesNothing) {
    for (int k = 0; k < 700; ++k) {
        const LogOrderScope naming("W" + std::to_string(3000 + k % 350));
        log_.WriteEntry("Before", "entry " + std::to_string(k) + " before the index", 2);
    }
    fs::remove_all(orderIndexFolder());
    fs::create_directories(orderIndexFolder());
    inProcesses(4, [&](int process) {
        if (process == 0) {  // the build, soon after the writers began
            ::usleep(20000);
            std::_Exit(ensureOrderIndex() ? 0 : 1);
        }
        if (process == 3) {
            // A writer slow to finish its entry: the build, done with its first reading, waits
            // for it to end the last part, while the other writers go on.
            ::usleep(60000);
            const int folder = ::open(orderIndexFolder().c_str(), O_RDONLY | O_DIRECTORY);
            ::flock(folder, LOCK_SH);
            ::usleep(600000);
            std::_Exit(0);
        }
        KorvexLog log;
        for (int k = 0; k < 300; ++k) {
            const LogOrderScope naming("W" + std::to_string(3000 + k % 7));
            log.WriteEntry("During", "entry " + std::to_string(k) + " of writer " + std::to_string(process), 2);
        }
    });
    ASSERT_TRUE(fs::exists(orderIndexFolder() + "/complete"));
    ASSERT_EQ(shop_.logEntries().size(), 1300u);
    expectIndexAgreesWithTheLog({"W3000", "W3001", "W3002", "W3003", "W3004", "W3005", "W3006"});
}

// A copy that cannot be written leaves the index incomplete rather than silently short; the next
// reader builds it again from the log.
TEST_F(LogOrderIndexTest, AFailedCopyMakesTheNextReaderBuildTheIndexAgain) {
    ASSERT_TRUE(ensureOrderIndex());
    const std::string month = now().iso().substr(0, 7);  // the month the writer files under
    test::writeFile(orderIndexFolder() + "/" + month, "a file where the month's folder belongs");
    log_.WriteEntry("S", "about W4001", 2);
    EXPECT_FALSE(fs::exists(orderIndexFolder() + "/complete"));
    EXPECT_EQ(textsOf(indexedLogLines("W4001")), std::vector<std::string>{"about W4001"});
    EXPECT_TRUE(fs::is_directory(orderIndexFolder() + "/" + month));
}

// A month the log no longer holds (logrotate dropped its last file) leaves the index when the
// next month begins.
TEST_F(LogOrderIndexTest, MonthsTheLogLostLeaveTheIndex) {
    fs::create_directories(folder());
    test::writeFile(folder() + "qelorder.log.2", entryLine("2025-01-31 10:00:00", "january W5001") + "\n");
    test::writeFile(folder() + "qelorder.log.1", entryLine("2025-02-01 10:00:00", "february W5001") + "\n");
    test::writeFile(folder() + "qelorder.log", "");
    EXPECT_EQ(textsOf(indexedLogLines("W5001")), (std::vector<std::string>{"january W5001", "february W5001"}));
    fs::remove(folder() + "qelorder.log.2");
    log_.WriteEntry("S", "now W5001", 2);  // the first entry of this month
    EXPECT_EQ(textsOf(indexedLogLines("W5001")), (std::vector<std::string>{"february W5001", "now W5001"}));
    EXPECT_FALSE(fs::exists(orderIndexFolder() + "/2025-01"));
}

}  // namespace
}  // namespace qel
