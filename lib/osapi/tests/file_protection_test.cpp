/*
 * Tests isProtectedFromOtherUsers on a program inside an App.app/Contents/MacOS tree in a
 * temporary folder, with every level set to 0755 at first. The fixture's isProtected also checks
 * that a reason is given exactly when the answer is no. Each test then opens up one place: a write
 * bit on the program or on a folder above it, a sticky folder, a link, a missing file or a foreign
 * owner.
 */
#include "osapi/file_protection.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class FileProtectionTest : public ::testing::Test {
protected:
    FileProtectionTest()
    {
        fs::create_directories(folder);
        fixtures::writeFile(program, "#!/bin/sh\n");
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        ::chmod(program.c_str(), 0755);
    }

    bool isProtected() const
    {
        std::string reason;
        const bool result = common::util::isProtectedFromOtherUsers(program, reason);
        // An empty reason must go with true, and a non-empty one with false.
        EXPECT_EQ(reason.empty(), result) << reason;
        return result;
    }

    fixtures::TempDir dir;
    const fs::path folder = dir / "App.app/Contents/MacOS";
    const fs::path program = folder / "Program";
};

} // namespace

TEST_F(FileProtectionTest, WritableFilesAndFoldersAreRefusedStickyFoldersAccepted)
{
    struct Case {
        const char* name;
        mode_t programMode;
        mode_t folderMode;
        bool expected;
    };
    // The sticky bit (01777) lets a folder writable by everybody pass. A program that is itself
    // writable still fails inside such a folder.
    const Case cases[] = {
        {"owner-only writes", 0755, 0755, true},
        {"program writable by its group", 0775, 0755, false},
        {"program writable by everybody", 0757, 0755, false},
        {"folder writable by everybody", 0755, 0777, false},
        {"folder writable by its group", 0755, 0775, false},
        {"sticky folder writable by everybody", 0755, 01777, true},
        {"writable program in a sticky folder", 0777, 01777, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(program.c_str(), c.programMode);
        ::chmod(folder.c_str(), c.folderMode);
        EXPECT_EQ(isProtected(), c.expected);
    }
}

TEST_F(FileProtectionTest, AFolderHigherUpCountsAndLinksAreResolved)
{
    ::chmod((dir / "App.app").c_str(), 0777);
    // App.app, two levels above the program's folder, is now writable by everybody, and that alone
    // fails the check.
    EXPECT_FALSE(isProtected());

    // A link from a protected place to the program still finds the open folder.
    const fs::path link = dir / "link";
    fs::create_symlink(program, link);
    std::string reason;
    // The link lies in a 0755 folder, but the check follows it to the program, whose ancestor
    // App.app is open. The reason must name that folder.
    EXPECT_FALSE(common::util::isProtectedFromOtherUsers(link, reason));
    EXPECT_NE(reason.find("App.app"), std::string::npos) << reason;
}

TEST_F(FileProtectionTest, AnotherUsersFileAndAMissingFileAreRefused)
{
    std::string reason;
    // A missing file is refused with a reason, whoever runs the test.
    EXPECT_FALSE(common::util::isProtectedFromOtherUsers(dir / "missing", reason));
    EXPECT_FALSE(reason.empty());

    passwd const* nobody = ::getpwnam("nobody");
    // Only root can hand a file to another user, so the rest of this test is skipped otherwise.
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "only root can hand a file to another user";
    ASSERT_EQ(::chown(program.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_FALSE(isProtected());
}
