#include "osapi/user_database.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

TEST(UserDatabase, FindsThisProcesssUserAndNobodyForAnUnknownId)
{
    const passwd* expected = ::getpwuid(::geteuid());
    ASSERT_NE(expected, nullptr);
    const auto user = osapi::lookupUser(::geteuid());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, expected->pw_uid);
    EXPECT_EQ(user->gid, expected->pw_gid);
    EXPECT_EQ(user->name, expected->pw_name);
    EXPECT_EQ(user->home, expected->pw_dir);
    EXPECT_EQ(user->shell, expected->pw_shell);

    EXPECT_FALSE(osapi::lookupUser(3999999999u));
}

TEST(UserDatabase, GivesAUsersGroupsAndTheirNames)
{
    const auto root = osapi::lookupUser(0);
    ASSERT_TRUE(root);
    const auto groups = osapi::groupsOf(*root);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), root->gid); // the primary group comes first
    EXPECT_EQ(osapi::groupName(0), "root");
    EXPECT_EQ(osapi::groupName(static_cast<gid_t>(4000000000u)), std::nullopt);

    // What the kernel says this process belongs to.
    const int count = ::getgroups(0, nullptr);
    EXPECT_EQ(osapi::processGroups().size(), static_cast<std::size_t>(std::max(count, 0)));
}
