/*
 * Tests of the durable write helpers and of errno translation, each run in its own scratch folder.
 * writeFileAtomically replaces a file through a ".new" temporary beside it. writeNewFileAtomically
 * refuses an existing target, even when threads race for it. syncFileAndFolder reports its errno,
 * and errnoNumber maps an errno plus a path to the component's numbers. Each helper answers an
 * errno value, 0 on success, rather than raising.
 */
#include "platform/files/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/files/errno_text.h"
#include "platform/failure.h"
#include "tests/support/scratch_folder.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Keeps the permission bits only (07777), so file type bits from st_mode do not disturb
// comparisons with 0600; a failed stat is recorded as a test failure and answers 0, since info
// starts zeroed.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(DurableFile, WriteFileAtomicallyReplacesWholeWithItsModeAndLeavesNoTemporary) {
    const test::TempDir scratch;
    const std::string path = scratch.path() + "/settings.xml";
    // The old text is longer than the new one so that a leftover tail would show if the file were
    // overwritten in place instead of replaced.
    test::writeFile(path, "old and longer than the new text");
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(writeFileAtomically(path, "new", 0600), 0);
    EXPECT_EQ(test::readFile(path), "new");
    EXPECT_EQ(modeOf(path), 0600u);  // the mode given, not the old file's or the umask's
    // The temporary is named after the target plus ".new" and must be gone after success.
    EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST(DurableFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const test::TempDir scratch;
    const std::string path = scratch.path() + "/record";
    test::writeFile(path, "kept");
    // A folder at the temporary's name makes writing the temporary fail with EISDIR, which the
    // call answers as is.
    fs::create_directory(path + ".new");  // the temporary cannot be written
    EXPECT_EQ(writeFileAtomically(path, "lost", 0600), EISDIR);
    EXPECT_EQ(test::readFile(path), "kept");
    // A missing folder of the target answers ENOENT.
    EXPECT_EQ(writeFileAtomically(scratch.path() + "/missing/record", "x", 0600), ENOENT);
}

TEST(DurableFile, WriteNewFileAtomicallyNeverReplaces) {
    const test::TempDir scratch;
    const std::string path = scratch.path() + "/card.key";
    ASSERT_EQ(writeNewFileAtomically(path, "first", 0600), 0);
    EXPECT_EQ(writeNewFileAtomically(path, "second", 0600), EEXIST);
    EXPECT_EQ(test::readFile(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);
    // Only the card key remains: the refused second write leaves no temporary in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST(DurableFile, ThreadsRacingForOneNewFileGiveOneWinnerAndTheRestEexist) {
    // The payment workers of one run each seal a card number and race to create the card key.
    const test::TempDir scratch;
    const std::string path = scratch.path() + "/card.key";
    // -1 marks a slot whose thread never stored its answer; each thread writes only its own index,
    // so no lock is needed.
    std::vector<int> results(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = writeNewFileAtomically(path, std::to_string(i), 0600); });
    for (auto& thread : threads) thread.join();
    size_t created = 0;
    for (const int result : results) {
        // Any other errno is printed as text to explain the failure.
        EXPECT_TRUE(result == 0 || result == EEXIST) << errnoText(result);
        created += result == 0 ? 1 : 0;
    }
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST(DurableFile, SyncFileAndFolderReportsAMissingFile) {
    const test::TempDir scratch;
    test::writeFile(scratch.path() + "/kept.rejected", "line\r\n");
    EXPECT_EQ(syncFileAndFolder(scratch.path() + "/kept.rejected"), 0);
    EXPECT_EQ(syncFileAndFolder(scratch.path() + "/absent"), ENOENT);
}

TEST(ErrnoText, WordsAndNumbersOfFileFailures) {
    const test::TempDir scratch;
    EXPECT_EQ(errnoText(ENOENT), "No such file or directory");
    // An unknown number still yields some text, never an empty string.
    EXPECT_FALSE(errnoText(123456).empty());
    struct Case {
        int error;
        std::string path;
        int32_t number;
    };
    const Case cases[] = {
        {ENOENT, scratch.path() + "/absent.txt", errnum::FileNotFound},
        {ENOENT, scratch.path() + "/absent/file.txt", errnum::PathNotFound},
        {ENOENT, "", errnum::FileNotFound},
        {ENOTDIR, "", errnum::PathNotFound},
        {EACCES, "", errnum::PermissionDenied},
        {EROFS, "", errnum::PermissionDenied},
        {EWOULDBLOCK, "", errnum::PermissionDenied},
        {ENOSPC, "", errnum::PathFileAccess},
    };
    for (const Case& c : cases) EXPECT_EQ(errnoNumber(c.error, c.path), c.number) << c.error << " " << c.path;
}

}  // namespace
}  // namespace qel
