/*
 * Tests TextFileReader's line splitting, byte-exact reads, open failures and shared lock, checking
 * each raised failure by its error number. Files are written in binary mode into a scratch folder
 * so that their bytes reach the reader unchanged.
 */
#include "platform/files/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/failure.h"
#include "tests/support/scratch_folder.h"

namespace qel {
namespace {

class TextFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = scratch_.path(); }

    std::string write(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        // Binary mode keeps CR bytes as given; the temporary stream is flushed and closed at the
        // end of the statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    static std::vector<std::string> lines(TextFileReader& reader) {
        std::vector<std::string> read;
        while (!reader.atEndOfStream()) read.push_back(reader.readLine());
        return read;
    }

    static int32_t failureNumber(const std::function<void()>& body) {
        int32_t number = 0;
        // Keeps 0 when the body raises nothing; otherwise it holds the Number of the error state
        // that runGuarded hands over.
        runGuarded(body, [&](const ErrorState& state) { number = state.Number; });
        return number;
    }

    test::TempDir scratch_;
    std::filesystem::path dir_;
};

TEST_F(TextFileReaderTest, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
    // "three\rx" keeps its mid-line CR, the line with high bytes keeps them and its trailing space
    // after the CR LF is removed, and "last" has no LF at all.
    std::string path = write("a.txt", "one\r\ntwo\n\nthree\rx\n\xe9t\xe9 \r\nlast");
    TextFileReader reader(path);
    EXPECT_EQ(lines(reader), (std::vector<std::string>{"one", "two", "", "three\rx", "\xe9t\xe9 ", "last"}));
    EXPECT_EQ(failureNumber([&] { reader.readLine(); }), 62);
}

TEST_F(TextFileReaderTest, ReadAllGivesTheRestWithItsBytesAndLineEnds) {
    // 17 bytes including a NUL, passed with their length so the NUL does not end the string;
    // substr(5) skips "one\r\n".
    const std::string content("one\r\ntwo\rthree\0\xe9\n", 17);
    TextFileReader reader(write("all.txt", content));
    EXPECT_EQ(reader.readLine(), "one");
    EXPECT_EQ(reader.readAll(), content.substr(5));
    EXPECT_TRUE(reader.atEndOfStream());
    EXPECT_EQ(reader.readAll(), "");
}

TEST_F(TextFileReaderTest, EmptyFileIsAtItsEndAtOnce) {
    TextFileReader reader(write("empty.txt", ""));
    EXPECT_TRUE(reader.atEndOfStream());
}

TEST_F(TextFileReaderTest, MissingFileOrFolderIsFileNotFound) {
    EXPECT_EQ(failureNumber([&] { TextFileReader reader((dir_ / "missing.txt").string()); }),
              errnum::FileNotFound);
    // Opening the scratch folder itself also counts as file not found.
    EXPECT_EQ(failureNumber([&] { TextFileReader reader(dir_.string()); }), errnum::FileNotFound);
}

TEST_F(TextFileReaderTest, ReadersShareTheLockAndKeepWritersOut) {
    std::string path = write("locked.txt", "x\n");
    {
        TextFileReader first(path, ShareLock::DenyWrite);
        TextFileReader second(path, ShareLock::DenyWrite);
        int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // A descriptor of its own, as another process would have, because flock locks belong to
        // the open file description.
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "a writer must not get in while the file is read";
        first.close();
        second.close();
        // Both shared locks must be gone for the exclusive one to succeed.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "closing releases the lock";
        ::close(fd);
    }
    int writer = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(failureNumber([&] { TextFileReader reader(path, ShareLock::DenyWrite); }),
              errnum::PermissionDenied);
    ::close(writer);
}

}  // namespace
}  // namespace qel
