#include "platform/process/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qel {
namespace {

class ProgressTest : public ::testing::Test {
protected:
    void TearDown() override { enableProgress(nullptr); }
};

TEST_F(ProgressTest, NothingIsWrittenUnlessTheCommandLineEnabledIt) {
    std::ostringstream out;
    {
        Progress progress("export BIS 1", 3);
        progress.advance();
        progress.advance();
    }
    enableProgress(&out);
    enableProgress(nullptr);
    {
        Progress progress("export BIS 1", 3);
        progress.advance(3);
    }
    EXPECT_EQ(out.str(), "");
}

// One line, drawn over itself with a carriage return, and taken off the screen at the end so
// that what follows starts on a clean line.
TEST_F(ProgressTest, DrawsOneUpdatingLineAndClearsItAtTheEnd) {
    std::ostringstream out;
    enableProgress(&out);
    {
        Progress progress("export BIS 1", 10000);
        progress.advance(1200);
    }
    const std::string shown = out.str();
    EXPECT_EQ(shown.rfind("\rexport BIS 1: 0/10,000 orders\x1b[K", 0), 0u) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    const std::string cleared = "\r\x1b[K";
    ASSERT_GE(shown.size(), cleared.size());
    EXPECT_EQ(shown.substr(shown.size() - cleared.size()), cleared) << shown;
    // Cleared once: a second clear has nothing to take away.
    clearProgressLine();
    EXPECT_EQ(out.str(), shown);
}

TEST_F(ProgressTest, CountsAreGroupedByThousands) {
    const std::pair<size_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1200, "1,200"}, {10000, "10,000"}, {1234567, "1,234,567"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(groupedCount(count), text);
}

}  // namespace
}  // namespace qel
