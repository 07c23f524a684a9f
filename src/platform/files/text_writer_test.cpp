/*
 * Tests TextWriter: create makes or empties a file, append adds at the end, opening failures carry
 * their numbers, and a writer's exclusive lock and a reader's shared lock refuse each other.
 * Contents are read back raw so that the exact CR LF bytes can be compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/failure.h"
#include "platform/files/text_file.h"
#include "tests/support/failure_of.h"
#include "tests/support/scratch_folder.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TextWriterTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = scratch_.path(); }
    std::string file(const std::string& name) const { return (folder_ / name).string(); }

    test::TempDir scratch_;
    fs::path folder_;
};

TEST_F(TextWriterTest, CreateEmptiesAndAppendAdds) {
    {
        TextWriter writer = TextWriter::create(file("a.edi"));
        writer.writeLine("ENV,1");
        writer.write("HDR");
    }
    EXPECT_EQ(contentOf(file("a.edi")), "ENV,1\r\nHDR");
    TextWriter more = TextWriter::append(file("a.edi"));
    more.write("\r\nLIN");
    more.close();
    EXPECT_FALSE(more.isOpen());
    EXPECT_EQ(contentOf(file("a.edi")), "ENV,1\r\nHDR\r\nLIN");
    // A temporary writer that is created and closed at once leaves the existing file empty.
    TextWriter::create(file("a.edi")).close();
    EXPECT_EQ(contentOf(file("a.edi")), "");
}

TEST_F(TextWriterTest, OpeningFailures) {
    EXPECT_EQ(test::failureNumberOf([&] { TextWriter::append(file("missing.edi")); }), errnum::FileNotFound);
    EXPECT_EQ(test::failureNumberOf([&] { TextWriter::create(file("nofolder/x.edi")); }), errnum::PathNotFound);
    // The failed append must not have created the file.
    EXPECT_FALSE(fs::exists(file("missing.edi")));
}

TEST_F(TextWriterTest, ReaderAndWriterLocksExcludeEachOther) {
    {
        TextWriter writer = TextWriter::create(file("conf.txt"));
        writer.write("kept");
    }
    {
        TextFileReader reader(file("conf.txt"), ShareLock::DenyWrite);
        EXPECT_EQ(test::failureNumberOf([&] { TextWriter::create(file("conf.txt")); }), errnum::PermissionDenied);
        // The writer was refused before truncation, so the old text is intact.
        EXPECT_EQ(contentOf(file("conf.txt")), "kept");
    }
    // This writer stays open to the end of the test, holding its lock while the reader tries.
    TextWriter writer = TextWriter::append(file("conf.txt"));
    EXPECT_EQ(test::failureNumberOf([&] { TextFileReader(file("conf.txt"), ShareLock::DenyWrite); }),
              errnum::PermissionDenied);
}

}  // namespace
}  // namespace qel
