// Where the probes go: the build's addresses unless the environment names others.
#include <optional>

#include <gtest/gtest.h>

#include "service-runtime/settings/build_settings.h"
#include "fixtures/temp_dir.h"
#include "network-checker/network_check_settings.h"

using corvale::networkchecker::NetworkCheckSettings;
using namespace std::chrono_literals;

// Each case sets or unsets the four variables, reads the settings and checks all four fields; the
// build's URLs and 30 s are the fallbacks.
TEST(NetworkCheckSettings, TheEnvironmentReplacesEachBuildValueItNames)
{
    using common::util::Environment;
    const std::string zscaler(common::util::zscalerCheckUrl());
    const std::string production(common::util::defaultMonitoringUrl(Environment::Production));
    const std::string development(common::util::defaultMonitoringUrl(Environment::Development));
    struct Case {
        const char* name;
        // {} and "" are separate cases: unset versus set to empty text, and both fall back.
        std::optional<std::string> zscaler, production, development, timeout;
        NetworkCheckSettings expected;
    };
    // A timeout of "300" is read as milliseconds, giving 300ms; "0", "300ms" and empty all give 30
    // s.
    const Case cases[] = {
        {"nothing set", {}, {}, {}, {}, {zscaler, production, development, 30s}},
        {"everything set", "http://page/", "http://prod", "http://dev", "300",
         {"http://page/", "http://prod", "http://dev", 300ms}},
        {"empty values", "", "", "", "", {zscaler, production, development, 30s}},
        {"a time-out that is no positive number", {}, {}, {}, "0", {zscaler, production, development, 30s}},
        {"a time-out with words after it", {}, {}, {}, "300ms", {zscaler, production, development, 30s}},
    };
    for (auto const& c : cases) {
        // Names the failing case, since all cases share one test.
        SCOPED_TRACE(c.name);
        fixtures::ScopedEnv zscalerEnv{"HELMORA_NETWORK_CHECK_ZSCALER_URL", c.zscaler};
        fixtures::ScopedEnv productionEnv{"HELMORA_NETWORK_CHECK_MONITORING_URL_PRODUCTION", c.production};
        fixtures::ScopedEnv developmentEnv{"HELMORA_NETWORK_CHECK_MONITORING_URL_DEVELOPMENT", c.development};
        fixtures::ScopedEnv timeoutEnv{"HELMORA_NETWORK_CHECK_TIMEOUT_MS", c.timeout};
        // Read while the scoped variables are in place; they are restored at the end of each
        // iteration.
        const auto settings = NetworkCheckSettings::fromEnvironment();
        EXPECT_EQ(settings.zscalerUrl, c.expected.zscalerUrl);
        EXPECT_EQ(settings.monitoringUrlProduction, c.expected.monitoringUrlProduction);
        EXPECT_EQ(settings.monitoringUrlDevelopment, c.expected.monitoringUrlDevelopment);
        EXPECT_EQ(settings.transferTimeout, c.expected.transferTimeout);
    }
}
