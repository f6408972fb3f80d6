/*
 * Tests replaceFile, which writes the content under the path plus a suffix and renames it over the
 * path, both with and without flushing to disk. The checks cover links planted at both names, the
 * mode under a restrictive umask, and failures that must leave neither a changed target nor a
 * temporary file behind.
 */
#include "osapi/file_replacement.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;
using osapi::FlushToDisk;

TEST(FileReplacement, LinksAreReplacedNeverWrittenThroughAndTheModeIgnoresTheUmask)
{
    for (const auto flush : {FlushToDisk::No, FlushToDisk::Yes}) {
        fixtures::TempDir dir;
        fixtures::writeFile(dir / "victim", "keep");
        // Links at both the temporary name and the final name point at victim, which must keep
        // "keep".
        fs::create_symlink(dir / "victim", dir / "file.part");
        fs::create_symlink(dir / "victim", dir / "file");

        // A umask of 077 would cut 0644 down to 0600 if the mode followed it.
        const mode_t previous = ::umask(077);
        const auto error = osapi::replaceFile(dir / "file", "new", 0644, ".part", flush);
        ::umask(previous);

        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(fixtures::readFile(dir / "victim"), "keep");
        EXPECT_FALSE(fs::is_symlink(dir / "file"));
        EXPECT_EQ(fixtures::readFile(dir / "file"), "new");
        // symlink_status makes sure that not even a dangling link is left at the temporary name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "file.part")));
        struct stat status {};
        ASSERT_EQ(::stat((dir / "file").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
}

TEST(FileReplacement, AFailedReplacementLeavesTheFileAsItWasAndNoTemporary)
{
    fixtures::TempDir dir;
    // A rename can't put a file over a folder that holds something.
    fs::create_directories(dir / "taken" / "inside");

    const auto error = osapi::replaceFile(dir / "taken", "new", 0644, ".part");

    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "taken.part"));
    // A missing parent folder gives no_such_file_or_directory.
    EXPECT_EQ(osapi::replaceFile(dir / "missing" / "file", "new", 0644, ".part"), std::errc::no_such_file_or_directory);
}
