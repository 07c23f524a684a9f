#include "lib/error_handling.h"

#include <gtest/gtest.h>

#include "lib/guard.h"
#include "lib/test_host_doubles.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

TEST(ErrorHandlingTest, FormatErrorText) {
    EXPECT_EQ(FormatErrorText("D", 8888, "M"), "\r\nERROR 0x22B8\r\n METHOD: M\r\n DESC: D.\r\n");
    EXPECT_EQ(FormatErrorText("D", 8888, "M", "I"),
              "\r\nERROR 0x22B8\r\n METHOD: M\r\n DESC: D.\r\n INFO: I.\r\n");
    EXPECT_EQ(FormatErrorText("", 0, "M", ""), "\r\nERROR 0x0\r\n METHOD: M\r\n DESC: .\r\n INFO: .\r\n");
    EXPECT_EQ(FormatErrorText("x", errnum::DbStatementError, "M").substr(0, 19), "\r\nERROR 0x80040E14\r");
    EXPECT_EQ(FormatErrorText("x", -1, "M").substr(0, 19), "\r\nERROR 0xFFFFFFFF\r");
}

TEST(ErrorHandlingTest, RaiseErrorWithoutCurrentFailureDoesNothing) {
    test::RecordingLog log;
    RaiseError("Nobody.Failed", "info");
    EXPECT_TRUE(log.entries().empty());
}

TEST(ErrorHandlingTest, FailurePassedOnTwiceNestsTwiceAndLogsEachLevel) {
    test::RecordingLog log;
    auto inner = [] { guardRaise("Inner.Op", [] { raiseFailure(8888, "boom", "Src"); }); };
    ErrorState top =
        test::failureOf([&] { guardRaise("Outer.Op", inner, [] { return Info("while exporting"); }); });

    const std::string innerDescription = FormatErrorText("boom", 8888, "Inner.Op");
    const std::string outerDescription =
        FormatErrorText(innerDescription, 8888, "Outer.Op", "while exporting");
    EXPECT_EQ(top.Number, 8888);
    EXPECT_EQ(top.Source, "Src");
    EXPECT_EQ(top.Description, outerDescription);

    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].text, FormatErrorText(innerDescription, 8888, "Inner.Op"));
    EXPECT_EQ(log.entries()[1].text, FormatErrorText(outerDescription, 8888, "Outer.Op", "while exporting"));
    for (const auto& entry : log.entries()) {
        EXPECT_EQ(entry.source, "Src");
        EXPECT_EQ(entry.severity, 0);
    }
    EXPECT_EQ(currentFailure().Number, 0);
}

TEST(ErrorHandlingTest, LoggedFailureKeepsTheResultAndUsesTheDescriptionAsInformation) {
    test::RecordingLog log;
    int result = 1;
    EXPECT_FALSE(guardLog("Part.Op", [&] {
        result = 2;
        raiseFailure(13, "Type mismatch", "QelOrderProcess");
    }));
    EXPECT_EQ(result, 2);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].text, FormatErrorText("Type mismatch", 13, "Part.Op", "Type mismatch"));
    EXPECT_EQ(log.entries()[0].source, "QelOrderProcess");
}

TEST(ErrorHandlingTest, NoticesAreNotActualErrors) {
    test::RecordingLog log;
    LogInfo("CCOrderProcess.Run", "Start");
    LogWarning("CCOrderProcess.Run");
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].source, "CCOrderProcess.Run");
    EXPECT_EQ(log.entries()[0].severity, 2);
    EXPECT_EQ(log.entries()[0].text,
              FormatErrorText("Not an actual error", 0, "CCOrderProcess.Run", "Start"));
    EXPECT_EQ(log.entries()[1].severity, 1);
    EXPECT_EQ(log.entries()[1].text, FormatErrorText("Not an actual error", 0, "CCOrderProcess.Run"));
}

TEST(ErrorHandlingTest, BrokenLogDropsTheEntryWithoutRecursingOrRaising) {
    struct ThrowingLog : ILog {
        Variant WriteEntry(const std::string&, const std::string&, int16_t) override {
            LogError("inside the log");  // must not come back here
            raiseFailure(70, "Permission denied");
        }
    };
    {
        ScopedComponent broken(kLogProgId, [] { return std::make_shared<ThrowingLog>(); });
        ErrorState passed = test::failureOf([] { guardRaise("Op", [] { raiseFailure(5, "bad call"); }); });
        EXPECT_EQ(passed.Number, 5);
        EXPECT_EQ(passed.Description, FormatErrorText("bad call", 5, "Op"));
        LogInfo("still fine");
    }
    ScopedComponent missing(kLogProgId, [] { return nullptr; });
    EXPECT_TRUE(runGuarded([] { LogError("no log at all"); }, [](const ErrorState&) {}));
    EXPECT_EQ(currentFailure().Number, 0);
}

TEST(ErrorHandlingTest, RaisingNewFailures) {
    ErrorState full = test::failureOf([] {
        RaiseErrorFull(8888, "CCAllocation.getMerchantId", "There is no valid MerchantId for Currency: EUR",
                       "", 0);
    });
    EXPECT_EQ(full.Number, 8888);
    EXPECT_EQ(full.Source, "CCAllocation.getMerchantId");
    EXPECT_EQ(full.Description, "There is no valid MerchantId for Currency: EUR");

    ErrorState numbered = test::failureOf(
        [] { RaiseErrorNumber(static_cast<int32_t>(0x80040001), "Mandatory Biztalk xml tags not found"); });
    EXPECT_EQ(numbered.Number, static_cast<int32_t>(0x80040001));
    EXPECT_EQ(numbered.Source, "QelOrderProcess");  // without a source, the component names itself
    EXPECT_EQ(numbered.Description, "Mandatory Biztalk xml tags not found");
}

}  // namespace
}  // namespace qel
