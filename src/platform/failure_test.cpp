/*
 * Tests the failure machinery through runGuarded: the translated() helper captures what the
 * handler sees, so each case checks how one kind of exception maps to an ErrorState. Later cases
 * check that the current failure exists only while a handler runs, is restored through nested
 * guards and belongs to its thread.
 */
#include "platform/failure.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

namespace qel {
namespace {

ErrorState translated(const std::function<void()>& body) {
    ErrorState seen;
    // The handler's copy is the only way out; when body does not throw, seen stays default with
    // Number 0.
    runGuarded(body, [&](const ErrorState& state) { seen = state; });
    return seen;
}

TEST(FailureTest, TranslatesEveryKindOfException) {
    ErrorState own = translated([] {
        throw Failure(ErrorState{8888, "CCPayment.x", "no currency", "h", 7});
    });
    EXPECT_EQ(own.Number, 8888);
    EXPECT_EQ(own.Source, "CCPayment.x");
    EXPECT_EQ(own.Description, "no currency");
    EXPECT_EQ(own.HelpFile, "h");
    EXPECT_EQ(own.HelpContext, 7);

    ErrorState database =
        translated([] { throw DatabaseError(errnum::DbStatementError, "no such table", 1); });
    EXPECT_EQ(database.Number, errnum::DbStatementError);
    EXPECT_EQ(database.Source, "Database");
    EXPECT_EQ(database.Description, "no such table");

    ErrorState memory = translated([] { throw std::bad_alloc(); });
    EXPECT_EQ(memory.Number, errnum::OutOfMemory);
    EXPECT_EQ(memory.Description, "Out of memory");

    ErrorState other = translated([] { throw std::runtime_error("bad thing"); });
    EXPECT_EQ(other.Number, errnum::Internal);
    EXPECT_EQ(other.Description, "bad thing");

    ErrorState unknown = translated([] { throw 42; });
    EXPECT_EQ(unknown.Number, errnum::Internal);
    EXPECT_EQ(unknown.Description, "Unknown failure");

    // A null exception_ptr gives the empty state, Number 0 meaning none.
    EXPECT_EQ(translateException(nullptr).Number, 0);
}

TEST(FailureTest, FileSystemErrorsGetTheirNumbers) {
    namespace fs = std::filesystem;
    const test::TempDir scratch;
    const fs::path folder = scratch.path();
    // A regular file, used below as if it were a folder.
    std::ofstream(folder / "plain.txt") << "x";

    ErrorState missingFile = translated([&] { (void)fs::file_size(folder / "absent.txt"); });
    EXPECT_EQ(missingFile.Number, errnum::FileNotFound);
    EXPECT_EQ(missingFile.Description, "File not found");

    // The missing part is the folder rather than the file, which must map to 76 instead of 53.
    ErrorState missingFolder = translated([&] { (void)fs::file_size(folder / "nofolder" / "x.edi"); });
    EXPECT_EQ(missingFolder.Number, errnum::PathNotFound);
    EXPECT_EQ(missingFolder.Description, "Path not found");

    // Creating an entry below a regular file fails with a not-a-directory error, also expected as
    // 76.
    ErrorState notAFolder = translated([&] { fs::create_directory(folder / "plain.txt" / "sub"); });
    EXPECT_EQ(notAFolder.Number, errnum::PathNotFound);

    ErrorState denied = translated([&] {
        // Thrown directly with the errno, so the mapping is tested without a real denied path.
        throw fs::filesystem_error("open", folder, std::make_error_code(std::errc::permission_denied));
    });
    EXPECT_EQ(denied.Number, errnum::PermissionDenied);
    EXPECT_EQ(denied.Description, "Permission denied");

    ErrorState other = translated([&] {
        throw fs::filesystem_error("write", folder, std::make_error_code(std::errc::no_space_on_device));
    });
    EXPECT_EQ(other.Number, errnum::PathFileAccess);
    EXPECT_EQ(other.Description, "Path/File access error");

    fs::remove_all(folder);
}

TEST(FailureTest, CurrentFailureLivesOnlyWhileTheHandlerRuns) {
    EXPECT_EQ(currentFailure().Number, 0);
    int32_t seenInside = 0;
    bool finished = runGuarded([] { raiseFailure(13, "Type mismatch"); },
                               [&](const ErrorState&) { seenInside = currentFailure().Number; });
    EXPECT_FALSE(finished);
    EXPECT_EQ(seenInside, 13);
    EXPECT_EQ(currentFailure().Number, 0);
    // A body that does not throw returns true and never reaches the handler.
    EXPECT_TRUE(runGuarded([] {}, [](const ErrorState&) { FAIL(); }));
}

TEST(FailureTest, NestedHandlersRestoreTheOuterFailureEvenWhenRaising) {
    int32_t afterInner = 0;
    int32_t raisedFromInner = 0;
    // Trace: 5 is current in the outer handler; the inner guard makes 6 current, its handler
    // rethrows 6, and its restore puts 5 back before the middle guard catches it; the middle
    // handler records 6 and restores 5 again, so afterInner is 5 and 0 is current at the end.
    runGuarded([] { raiseFailure(5, "outer"); },
               [&](const ErrorState&) {
                   runGuarded(
                       [&] {
                           runGuarded([] { raiseFailure(6, "inner"); },
                                      [](const ErrorState& state) { throw Failure(state); });
                       },
                       [&](const ErrorState& state) { raisedFromInner = state.Number; });
                   afterInner = currentFailure().Number;
               });
    EXPECT_EQ(raisedFromInner, 6);
    EXPECT_EQ(afterInner, 5);
    EXPECT_EQ(currentFailure().Number, 0);
}

TEST(FailureTest, CurrentFailureBelongsToItsThread) {
    // Set directly rather than through a guard, so the test clears it itself before ending.
    setCurrentFailure(ErrorState{7, "", "x", "", 0});
    int32_t seenElsewhere = -1;
    // A fresh thread starts with its own default state.
    std::thread([&] { seenElsewhere = currentFailure().Number; }).join();
    EXPECT_EQ(seenElsewhere, 0);
    EXPECT_EQ(currentFailure().Number, 7);
    clearCurrentFailure();
    EXPECT_EQ(currentFailure().Number, 0);
}

}  // namespace
}  // namespace qel
