#include "osapi/system_root.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(SystemRoot, MapsAbsolutePathsUnderTheRoot)
{
    struct Case {
        std::optional<std::string> root;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "/var/run/x.pid", "/var/run/x.pid"},
        {std::string(""), "/Library/LaunchDaemons", "/Library/LaunchDaemons"},
        {std::string("/tmp/r"), "/Library/LaunchDaemons", "/tmp/r/Library/LaunchDaemons"},
        {std::string("/tmp/r"), "/private/var/tmp/sock", "/tmp/r/var/tmp/sock"},
        {std::string("/tmp/r"), "/var/tmp", "/tmp/r/var/tmp"},
        {std::string("/tmp/r"), "/private/var", "/tmp/r/var"},
        {std::string("/tmp/r"), "/private/variable", "/tmp/r/private/variable"},
        {std::string("/tmp/r"), "relative/path", "relative/path"},
        {std::string(""), "/private/var/tmp", "/var/tmp"},
    };
    for (auto const& c : cases) {
        fixtures::ScopedEnv env("HELMORA_ROOT", c.root);
        EXPECT_EQ(osapi::systemPath(c.path).string(), c.expected) << c.path;
    }
}
