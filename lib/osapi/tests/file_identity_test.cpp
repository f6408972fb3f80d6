/*
 * Tests that ScopedFileIdentity changes file rights on the calling thread only, for as long as the
 * scope lasts, and that fileIdentityOf builds an identity from a user-database entry. In the
 * thread test, the other thread takes the identity and signals changed. The main thread then
 * checks its own rights and releases the other thread with checked, so both rights are in force at
 * once. Without root the change must fail with operation_not_permitted and leave the thread's
 * rights as they were.
 */
#include "osapi/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "osapi/files.h"
#include "osapi/user_database.h"

namespace {

namespace fs = std::filesystem;

osapi::FileIdentity nobody()
{
    // The uid, the gid and the single supplementary group are all 65534.
    return {65534, 65534, {65534}};
}

TEST(ScopedFileIdentity, TheSameIdentityChangesNothing)
{
    // The current effective ids with an empty group list give no error, even without root.
    osapi::ScopedFileIdentity const same({::geteuid(), ::getegid(), {}});
    EXPECT_FALSE(same.error());
}

TEST(ScopedFileIdentity, AnotherUsersRightsHoldOnThisThreadOnlyAndEndWithTheScope)
{
    fixtures::TempDir dir;
    // The test folder is searchable by all, so only each entry's own mode decides the outcome
    // below.
    fs::permissions(dir.path(), fs::perms(0755));
    fixtures::writeFile(dir / "own", "mine");
    // Only the owner may read this file, so under the other identity opening it must be refused.
    fs::permissions(dir / "own", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "open");
    // This folder is writable by everybody, so the other identity may create a file in it.
    fs::permissions(dir / "open", fs::perms::all);

    std::error_code error;
    std::promise<void> changed;
    std::promise<void> checked;
    std::thread other([&] {
        osapi::ScopedFileIdentity const as(nobody());
        if (::geteuid() != 0) {
            // Only root may take another user's rights.
            EXPECT_EQ(as.error(), std::errc::operation_not_permitted);
            EXPECT_TRUE(osapi::openRetrying(dir / "own", O_RDONLY, 0, error).valid());
        } else {
            ASSERT_FALSE(as.error());
            osapi::openRetrying(dir / "own", O_RDONLY, 0, error);
            EXPECT_EQ(error, std::errc::permission_denied);
            // O_EXCL makes sure the file is newly created by this identity, so its owner shows
            // which ids were in force.
            osapi::Descriptor made = osapi::openRetrying(dir / "open/made", O_WRONLY | O_CREAT | O_EXCL, 0600, error);
            ASSERT_TRUE(made.valid()) << error.message();
            struct stat status {};
            ASSERT_EQ(::fstat(made.get(), &status), 0);
            EXPECT_EQ(status.st_uid, 65534U);
            EXPECT_EQ(status.st_gid, 65534U);
        }
        changed.set_value();
        // The scope is kept alive until the main thread has made its own check.
        checked.get_future().wait();
    });
    changed.get_future().wait();
    // Meanwhile this thread keeps its own rights.
    std::error_code mine;
    EXPECT_TRUE(osapi::openRetrying(dir / "own", O_RDONLY, 0, mine).valid()) << mine.message();
    checked.set_value();
    other.join();

    if (::geteuid() == 0) {
        // After the scope the thread has its rights back.
        std::thread([&] {
            // The groups are recorded before the scope and compared after it, to show that
            // supplementary groups are restored too.
            auto const groups = osapi::processGroups();
            { osapi::ScopedFileIdentity const as(nobody()); }
            std::error_code again;
            EXPECT_TRUE(osapi::openRetrying(dir / "own", O_RDONLY, 0, again).valid()) << again.message();
            EXPECT_EQ(osapi::processGroups(), groups);
        }).join();
    }
}

TEST(ScopedFileIdentity, AUsersIdentityHoldsItsGroups)
{
    auto const root = osapi::lookupUser(0);
    ASSERT_TRUE(root);
    auto const identity = osapi::fileIdentityOf(*root);
    EXPECT_EQ(identity.uid, 0U);
    EXPECT_EQ(identity.gid, root->gid);
    EXPECT_EQ(identity.groups, osapi::groupsOf(*root));
}

} // namespace
