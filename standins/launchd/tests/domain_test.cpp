/*
 * Checks how the domain names system, loginwindow and gui/<uid> are parsed and printed, how a
 * service target splits into a domain and a label, which labels are valid, and how a user is
 * looked up by id.
 */
#include "launchd/domain.h"

#include <unistd.h>

#include <gtest/gtest.h>

using launchd::Domain;

TEST(Domain, ParsesTheThreeDomainForms)
{
    struct Case {
        const char* text;
        std::optional<Domain> expected;
    };
    // gui/ takes only an unsigned decimal up to 4294967295, the largest 32-bit value. So one more
    // than that is refused, as are an empty id, a sign, trailing text and an extra segment; names
    // are also case-sensitive.
    const Case cases[] = {
        {"system", Domain{Domain::Kind::System, 0}},
        {"loginwindow", Domain{Domain::Kind::LoginWindow, 0}},
        {"gui/501", Domain{Domain::Kind::Gui, 501}},
        {"gui/0", Domain{Domain::Kind::Gui, 0}},
        {"gui/4294967295", Domain{Domain::Kind::Gui, 4294967295u}},
        {"gui/4294967296", std::nullopt},
        {"gui/", std::nullopt},
        {"gui/-1", std::nullopt},
        {"gui/+1", std::nullopt},
        {"gui/12a", std::nullopt},
        {"gui/501/x", std::nullopt},
        {"user/501", std::nullopt},
        {"System", std::nullopt},
        {"", std::nullopt},
    };
    // Streaming the text names the failing case in the report.
    for (auto const& c : cases)
        EXPECT_EQ(launchd::parseDomain(c.text), c.expected) << c.text;
}

TEST(Domain, NamesAndSessionTypes)
{
    EXPECT_EQ((Domain{Domain::Kind::Gui, 501}).name(), "gui/501");
    EXPECT_EQ((Domain{Domain::Kind::Gui, 501}).sessionType(), "Aqua");
    EXPECT_EQ((Domain{Domain::Kind::Gui, 501}).userId(), 501u);
    EXPECT_EQ((Domain{Domain::Kind::System, 0}).name(), "system");
    EXPECT_EQ((Domain{Domain::Kind::System, 0}).sessionType(), "System");
    EXPECT_EQ((Domain{Domain::Kind::LoginWindow, 0}).name(), "loginwindow");
    EXPECT_EQ((Domain{Domain::Kind::LoginWindow, 0}).sessionType(), "LoginWindow");
    EXPECT_EQ((Domain{Domain::Kind::LoginWindow, 0}).userId(), 0u);
}

TEST(Domain, SplitsServiceTargets)
{
    struct Case {
        const char* text;
        bool ok;
        const char* domain;
        const char* label;
    };
    // The label is everything after the domain and its slash, so loginwindow/a/b keeps a/b and
    // system/ gives an empty label at this stage. gui/com.example.x fails because gui needs a
    // numeric id.
    const Case cases[] = {
        {"gui/501/com.example.agent.RemoteControl", true, "gui/501", "com.example.agent.RemoteControl"},
        {"system/com.example.daemon.x", true, "system", "com.example.daemon.x"},
        {"loginwindow/a/b", true, "loginwindow", "a/b"},
        {"system/", true, "system", ""},
        {"/com.example.x", false, "", ""},
        {"gui/com.example.x", false, "", ""},
        {"gui/501", false, "", ""},
        {"system", false, "", ""},
        {"nowhere/x", false, "", ""},
    };
    for (auto const& c : cases) {
        auto target = launchd::parseServiceTarget(c.text);
        // ASSERT ends the test on a mismatch, before target is dereferenced when it is empty.
        ASSERT_EQ(target.has_value(), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(target->domain.name(), c.domain);
        EXPECT_EQ(target->label, c.label);
    }
}

TEST(Domain, LabelsHoldNoControlCharacters)
{
    EXPECT_TRUE(launchd::validLabel("com.example.agent.x y"));
    EXPECT_FALSE(launchd::validLabel(""));
    EXPECT_FALSE(launchd::validLabel("a\tb"));
    EXPECT_FALSE(launchd::validLabel("a\nb"));
    // Built with an explicit length of 3, because a plain C string would end at the NUL and never
    // carry it into the label.
    EXPECT_FALSE(launchd::validLabel(std::string("a\0b", 3)));
}

TEST(Domain, LooksUpUsers)
{
    auto self = launchd::lookupUser(::getuid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->uid, ::getuid());
    EXPECT_FALSE(self->name.empty());
    // The user's own primary group must appear among its groups.
    EXPECT_NE(std::find(self->groups.begin(), self->groups.end(), self->gid), self->groups.end());
    // An id expected to match no user on the machine gives an empty result.
    EXPECT_FALSE(launchd::lookupUser(3999999999u));
}
