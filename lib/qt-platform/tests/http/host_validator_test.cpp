// The host allow-list's pattern check.

#include "qtplatform/host_validator.h"

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

// A validator built with no patterns has an empty list, and an empty list lets everything through,
// including a URL with no host and an empty URL.
TEST(HostValidator, WithoutPatternsEveryHostIsAllowed)
{
    HostValidator validator;
    EXPECT_TRUE(validator.isHostAllowed("anything.example"));
    EXPECT_TRUE(validator.isUrlAllowed(QUrl("file:///no/host")));
    EXPECT_TRUE(validator.isUrlAllowed(QUrl()));
}

TEST(HostValidator, PatternsMatchTheWholeHost)
{
    // In these patterns '*' covers whatever comes before the literal dot, so the bare domain
    // fails; '?' is exactly one character, so "node-12" fails; '[ab]' is one of the listed
    // characters, so "cx" fails.
    HostValidator validator({"*.example.com", "api.corvale.test", "node-?.test", "[ab]x.test"});
    struct Case {
        char const* host;
        bool allowed;
    };
    for (auto [host, allowed] : {
             Case{"www.example.com", true},
             Case{"a.b.c.example.com", true},
             Case{"example.com", false},        // the domain itself
             Case{"example.com.evil.test", false}, // only begins with it
             Case{"badexample.com", false},     // no dot before the domain
             Case{"api.corvale.test", true},
             Case{"x.api.corvale.test", false},
             Case{"api.corvale.test.x", false},
             Case{"node-1.test", true},
             Case{"node-12.test", false},
             Case{"ax.test", true},
             Case{"cx.test", false},
             Case{"WWW.EXAMPLE.COM", false}, // letter case counts
         }) {
        EXPECT_EQ(validator.isHostAllowed(QString::fromLatin1(host)), allowed) << host;
    }
}

TEST(HostValidator, UrlHostsAreNormalisedBeforeTheCheck)
{
    // The URL's host is lowercased before the check but the patterns are not, so the pattern with
    // capitals misses even a host spelled the same way.
    HostValidator lower({"api.example.com"});
    EXPECT_TRUE(lower.isUrlAllowed(QUrl("https://API.Example.COM:8443/path")));
    HostValidator upper({"API.example.com"});
    EXPECT_FALSE(upper.isUrlAllowed(QUrl("https://API.example.com/")));
}

TEST(HostValidator, AnswersFollowAChangeOfPatterns)
{
    // The second identical answer comes from a cache. Changing the patterns must drop that cache,
    // and setting an empty list brings allow-all back.
    HostValidator validator({"*.example.com"});
    EXPECT_TRUE(validator.isHostAllowed("www.example.com"));
    EXPECT_TRUE(validator.isHostAllowed("www.example.com")); // from the cache
    validator.setAllowedHostPatterns({"other.test"});
    EXPECT_FALSE(validator.isHostAllowed("www.example.com"));
    validator.setAllowedHostPatterns({});
    EXPECT_TRUE(validator.isHostAllowed("www.example.com"));
}
