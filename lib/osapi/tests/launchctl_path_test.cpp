/*
 * launchctlPath uses a nonempty setting variable as it is; an empty or unset one gives
 * bin/launchctl under the system root, or /bin/launchctl when no root is set.
 */
#include "osapi/launchctl_path.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(LaunchctlPath, SettingWinsOverTheSystemRoot)
{
    struct Case {
        std::optional<std::string> setting;
        std::optional<std::string> root;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "/bin/launchctl"},
        {std::nullopt, std::string("/tmp/r"), "/tmp/r/bin/launchctl"},
        {std::string(""), std::string("/tmp/r"), "/tmp/r/bin/launchctl"},
        {std::string("/opt/fake/launchctl"), std::string("/tmp/r"), "/opt/fake/launchctl"},
    };
    for (auto const& c : cases) {
        fixtures::ScopedEnv setting("HELMORA_LAUNCHCTL", c.setting);
        fixtures::ScopedEnv root("HELMORA_ROOT", c.root);
        EXPECT_EQ(osapi::launchctlPath().string(), c.expected);
    }
}
