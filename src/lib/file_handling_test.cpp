/*
 * Checks the path helpers against a table of cases, and the file operations against a scratch
 * folder with a fixed configuration and a recording log. Each fixture test gets a fresh TempDir
 * whose path becomes home_. The configuration double's first argument is the base folder the
 * staging path is built from. An empty log means every call finished, and each logged failure adds
 * one entry.
 */
#include "lib/file_handling.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/error_handling.h"
#include "lib/test_host_doubles.h"
#include "tests/support/scratch_folder.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(FileHandlingTest, PathRules) {
    struct Case {
        std::string path, parent, slash, folder, file;
    };
    // Column order: path, parent, slash, folder, file. The rows show that GetParentDir keeps
    // surrounding spaces while the split trims, that a mixed path is cut at its "/", and that ""
    // gives "" everywhere.
    const Case cases[] = {
        {"x.edi", "x.edi", "", "", "x.edi"},
        {"/x.edi", "", "/", "", "x.edi"},
        {"C:\\edi\\out\\x.edi", "C:\\edi\\out", "\\", "C:\\edi\\out", "x.edi"},
        {"/in/conf.txt", "/in", "/", "/in", "conf.txt"},
        {"  /in/conf.txt  ", "  /in", "/", "/in", "conf.txt"},
        {"C:/edi\\out\\x.edi", "C:", "/", "C:", "edi\\out\\x.edi"},
        {"\\\\server\\share/", "\\\\server\\share", "/", "\\\\server\\share", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.path + "'");
        EXPECT_EQ(GetParentDir(c.path), c.parent);
        EXPECT_EQ(getSlashInPath(c.path), c.slash);
        // Preset to "old" to show that both outputs are overwritten, even with "" when there is no
        // separator.
        std::string folder = "old", file = "old";
        getDirectoryAndFileFromFilePath(c.path, folder, file);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(file, c.file);
    }
}

class FileHandlingFilesTest : public ::testing::Test {
protected:
    void SetUp() override { home_ = scratch_.path(); }

    std::string home() const { return home_.string(); }
    static std::string contentOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::RecordingLog log_;
    test::TempDir scratch_;
    fs::path home_;
};

TEST_F(FileHandlingFilesTest, TempFolderIsBelowTheBaseFolderAndCreatedWhenMissing) {
    // The base folder ends in "/", which shows the trailing slash is dropped before
    // "/Ondrel/TempEdiFtp" is added.
    test::FixedConfiguration configuration(home() + "/", home() + "/config", "");
    const std::string expected = home() + "/Ondrel/TempEdiFtp";
    EXPECT_EQ(getTempEDIPath(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(getTempEDIPath(), expected);
    // Two calls make two configuration lookups, so the folder is not cached.
    EXPECT_EQ(configuration.state().instancesAsked, 2);
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(FileHandlingFilesTest, TempExportFileIsCreatedThenAppended) {
    test::FixedConfiguration configuration(home(), home() + "/config", "");
    std::string path = "stale";
    {
        // The inner scope destroys this writer before the second call, which then finds the file
        // and appends to it.
        auto writer = openTempEDIExportFile("3", path);
        ASSERT_TRUE(writer);
        writer->write("first\r\n");
    }
    EXPECT_EQ(path, home() + "/Ondrel/TempEdiFtp/3.edi");
    auto writer = openTempEDIExportFile("3", path);
    ASSERT_TRUE(writer);
    writer->write("second\r\n");
    writer->close();
    // The created file holds the first call's line followed by the appended one.
    EXPECT_EQ(contentOf(path), "first\r\nsecond\r\n");
}

TEST_F(FileHandlingFilesTest, TempExportFileFailureIsLoggedWithNothingOpened) {
    // A file where the staging folder should be.
    fs::create_directories(home_ / "Ondrel");
    // A plain file at the staging folder's path makes the folder creation fail.
    std::ofstream(home_ / "Ondrel" / "TempEdiFtp") << "in the way";
    test::FixedConfiguration configuration(home(), home() + "/config", "");
    std::string path = "stale";
    // The base name " 3 " appears trimmed as "3" in the logged method text.
    EXPECT_FALSE(openTempEDIExportFile(" 3 ", path));
    // The "stale" value is cleared even though nothing opens.
    EXPECT_EQ(path, "");
    ASSERT_FALSE(log_.entries().empty());
    EXPECT_NE(log_.entries().back().text.find(" METHOD: Lib File_Handling createTempEDIExportFileName('3')"),
              std::string::npos);
    // The blocking file keeps its ten bytes, "in the way", so nothing was written over it.
    EXPECT_EQ(fs::file_size(home_ / "Ondrel" / "TempEdiFtp"), 10u);
}

TEST_F(FileHandlingFilesTest, LocalPresenceAndRemoval) {
    // The switch text "1" is off for ftpMode, so these calls run locally despite the FTP values.
    const FtpSettings local{"1", "ftp.example", "21", "", "", "edi", "secret"};
    const std::string file = home() + "/command.fil";
    std::ofstream(file) << "x";
    EXPECT_TRUE(isFilePresent(file, local));
    EXPECT_FALSE(isFilePresent(home(), local));  // a folder is not a file
    RemoveFile(file, local);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(isFilePresent(file, local));
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(FileHandlingFilesTest, FailedRemovalIsLoggedWithThePasswordHidden) {
    // The values carry spaces; the logged method text shows them trimmed, like the path with its
    // leading space.
    const FtpSettings local{" false ", " ftp.example ", "21", "", "", "edi", "secret"};
    const std::string missing = home() + "/comm.yes";
    RemoveFile(" " + missing, local);
    ASSERT_EQ(log_.entries().size(), 1u);
    const std::string method = "Lib File_Handling RemoveFile('" + missing +
                               "', 'false', 'ftp.example', '21', '', '', 'edi', '********')";
    EXPECT_EQ(log_.entries()[0].text,
              FormatErrorText("File not found", errnum::FileNotFound, method, "File not found"));
    EXPECT_EQ(log_.entries()[0].text.find("secret"), std::string::npos);

    // Read-only files are not forced away.
    const std::string readOnly = home() + "/read-only.edi";
    std::ofstream(readOnly) << "x";
    // Only owner_read is left, so the owner-write bit that RemoveFile requires is clear.
    fs::permissions(readOnly, fs::perms::owner_read);
    RemoveFile(readOnly, local);
    EXPECT_TRUE(fs::exists(readOnly));
    // The second entry comes from the read-only refusal.
    EXPECT_EQ(log_.entries().size(), 2u);

    // A folder fails the regular-file check and stays in place.
    RemoveFile(home(), local);  // a folder is not removed either
    EXPECT_TRUE(fs::is_directory(home()));
}

TEST(FtpSettingsTest, OnlyTrueInAnyCaseMeansFtp) {
    FtpSettings settings;
    for (const char* on : {"true", "TRUE", "True"}) {
        settings.useFtp = on;
        EXPECT_TRUE(settings.ftpMode()) << on;
    }
    // " true" is off because TextFlag does not trim.
    for (const char* off : {"1", "", "yes", "false", " true"}) {
        settings.useFtp = off;
        EXPECT_FALSE(settings.ftpMode()) << off;
    }
}

}  // namespace
}  // namespace qel
