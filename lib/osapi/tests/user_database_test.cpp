#include "osapi/user_database.h"

#include <pwd.h>
#include <unistd.h>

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
