/*
 * Unit tests for the crash handler's helpers. They cover choosing the upload base URL from
 * parameters, building the annotation map and its debug log, refusing to start without a
 * monitoring URL, and disabling crash processing in a child process. Parameters come from
 * read-only in-memory layers built by params().
 */
#include "service-runtime/crash/crash_handler.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "common/crash/crash_handler_processing.h"
#include "service-runtime/settings/build_settings.h"
#include "crashpad/crashpad_info.h"

using common::IParams;

namespace {

MapLayer params(std::map<std::string, std::string> values)
{
    return MapLayer(IParams::AccessLevel::ReadOnly, std::move(values));
}

} // namespace

TEST(CrashUploadBase, MonitoringUrlOrTheDefaultOfTheEnvironment)
{
    const std::string production(common::util::defaultMonitoringUrl(common::util::Environment::Production));
    const std::string development(common::util::defaultMonitoringUrl(common::util::Environment::Development));
    ASSERT_NE(production, development);
    // Environment names match case-sensitively: Stage shares the development URL, while "stage" or
    // a missing value falls back to Production with an assertion. A MonitoringUrl, even an empty
    // one, replaces the default.
    struct Case {
        std::map<std::string, std::string> values;
        std::string base;
        bool assertion; // "Unknown environment, defaulting to Production"
    } cases[] = {
        {{}, production, true},
        {{{"Environment", "Production"}}, production, false},
        {{{"Environment", "Development"}}, development, false},
        {{{"Environment", "Stage"}}, development, false},
        {{{"Environment", "stage"}}, production, true},
        {{{"Environment", "Stage"}, {"MonitoringUrl", "https://logs.test/"}}, "https://logs.test/", false},
        {{{"Environment", "Production"}, {"MonitoringUrl", ""}}, "", false},
    };
    for (auto const& c : cases) {
        fixtures::LogCapture log;
        EXPECT_EQ(common::crashUploadBase(params(c.values)), c.base);
        EXPECT_EQ(log.has("assert", "error", "Unknown environment, defaulting to Production"), c.assertion);
    }
}

TEST(CrashAnnotations, EachOnlyWhenNotEmpty)
{
    const std::string version(common::util::programVersion());
    EXPECT_EQ(version, "5.14.0.1361");
    // Empty ids and an empty host name are left out, while format and version appear in every
    // case.
    struct Case {
        std::map<std::string, std::string> values;
        std::string hostName;
        std::map<std::string, std::string> annotations;
    } cases[] = {
        {{{"SessionId", "s-1"}, {"DeviceId", "d-1"}, {"InstallationId", "i-1"}},
         "host",
         {{"format", "minidump"},
          {"version", version},
          {"hostname", "host"},
          {"sessionid", "s-1"},
          {"deviceid", "d-1"},
          {"installationid", "i-1"}}},
        {{}, "host", {{"format", "minidump"}, {"version", version}, {"hostname", "host"}}},
        {{{"SessionId", ""}, {"DeviceId", "d-1"}}, "", {{"format", "minidump"}, {"version", version}, {"deviceid", "d-1"}}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(common::crashAnnotations(params(c.values), c.hostName), c.annotations);
}

TEST(CrashAnnotations, LogsEachAddedValueInOrder)
{
    fixtures::LogCapture log;
    common::crashAnnotations(params({{"SessionId", "s-1"}, {"InstallationId", "i-1"}}), "host");
    std::vector<std::string> lines;
    for (auto const& line : log.lines())
        if (line.facility == "SetupCrashHandler" && line.level == "debug")
            lines.push_back(line.message);
    // Only host name, session and installation are logged, in that order; format and version
    // produce no debug line.
    EXPECT_EQ(lines, (std::vector<std::string>{"Successfully added HostName (host) to Crash Handler",
                                               "Successfully added SessionId (s-1) to Crash Handler",
                                               "Successfully added InstallationId (i-1) to Crash Handler"}));
}

TEST(SetupCrashHandler, AnEmptyMonitoringUrlStartsNothing)
{
    fixtures::LogCapture log;
    const auto directory = std::filesystem::current_path();
    // An empty URL counts as missing, and the working directory must stay unchanged.
    EXPECT_FALSE(common::setupCrashHandler(params({{"MonitoringUrl", ""}}), "Test"));
    EXPECT_TRUE(log.has("SetupCrashHandler", "warning", "Missing parameter for Crash Handler: MonitoringUrl"));
    EXPECT_EQ(std::filesystem::current_path(), directory);
}

TEST(DisableCrashHandlerProcessing, MarksTheCrashClientRecordDisabled)
{
    // The threadsafe style runs the death test in a fresh run of the test binary, so the child
    // starts from a clean process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            common::disableCrashHandlerProcessing();
            const bool disabled = crashpad::CrashpadInfo::GetCrashpadInfo()->handlerBehaviour() ==
                                  crashpad::TriState::Disabled;
            std::exit(disabled && common::crashHandlerProcessingDisabled() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(common::crashHandlerProcessingDisabled()); // only the child was told
}
