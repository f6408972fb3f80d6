// Name tables and small value types.
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "common/events/events.h"
#include "common/events/session_change_event.h"
#include "common/externalfeaturemodule/feature_module_type.h"
#include "common/shapes/rect.h"
#include "common/util/environment.h"

using namespace common;
using util::Environment;

TEST(Environment, DerivedFromTheUrlBySubstring)
{
    const std::pair<std::string_view, Environment> cases[] = {
        {"https://example.com/dev01/x", Environment::Development},
        {"https://dev-api.example.com", Environment::Development},
        {"https://example.com/dev02", Environment::Production},
        {"https://stage.example.com", Environment::Stage},
        {"https://dev-stage.example.com", Environment::Development},
        {"https://STAGE.example.com", Environment::Production},
        {"https://example.com", Environment::Production},
    };
    for (auto const& [url, expected] : cases)
        EXPECT_EQ(util::getEnvironment(url), expected) << url;

    fixtures::LogCapture log;
    EXPECT_EQ(util::getEnvironment(""), Environment::Production);
    EXPECT_TRUE(log.has("assert", "error", "Missing URL, can not determine environment."));
}

TEST(Environment, NamesReadBackExactly)
{
    for (auto environment : {Environment::Development, Environment::Stage, Environment::Production})
        EXPECT_EQ(util::environmentFromString(util::toString(environment)), environment);
    EXPECT_EQ(util::toString(Environment::Stage), "Stage");

    for (std::string_view text : {"production", "", "Prod"}) {
        fixtures::LogCapture log;
        EXPECT_EQ(util::environmentFromString(text), Environment::Production) << text;
        EXPECT_TRUE(log.has("assert", "error", "Unknown environment, defaulting to Production")) << text;
    }
    fixtures::LogCapture log;
    EXPECT_EQ(util::toString(static_cast<Environment>(3)), "Undefined");
    EXPECT_TRUE(log.has("assert", "error", "\"Unknown environment\""));
}

TEST(NameTables, GiveNamesAndAFallback)
{
    EXPECT_EQ(toString(SessionChangeEvent::None), "None");
    EXPECT_EQ(toString(SessionChangeEvent::RDPSignedOut), "RDPSignedOut");
    EXPECT_EQ(toString(SessionChangeEvent::ConsoleDisconnected), "ConsoleDisconnected");
    EXPECT_EQ(toString(static_cast<SessionChangeEvent>(10)), "Unknown");
    EXPECT_EQ(toString(static_cast<SessionChangeEvent>(-1)), "Unknown");

    using State = events::LogonSessionChangeEvent::State;
    EXPECT_EQ(events::toString(State::Locked), "Locked");
    EXPECT_EQ(events::toString(State::ShutdownCancelled), "ShutdownCancelled");
    EXPECT_EQ(events::toString(State::UnfilteredStateChanges), "UnfilteredStateChanges");
    EXPECT_EQ(events::toString(static_cast<State>(13)), "Unknown");
}

TEST(NameTables, FeatureModulesSkipThree)
{
    using externalfeaturemodule::FeatureModuleType;
    using externalfeaturemodule::toString;
    const std::pair<int, std::string_view> named[] = {
        {0, "AlertsModule"},       {1, "PatchManagementModule"}, {2, "AntivirusModule"},
        {4, "DeviceDataModule"},   {5, "RemoteExecutionModule"}, {6, "IataModule"},
        {7, "BcdrModule"},         {8, "EdrModule"},
    };
    fixtures::LogCapture log;
    for (auto const& [value, name] : named)
        EXPECT_EQ(toString(static_cast<FeatureModuleType>(value)), name);
    EXPECT_TRUE(log.lines().empty());

    for (int value : {3, 9}) {
        EXPECT_EQ(toString(static_cast<FeatureModuleType>(value)), "Unknown");
    }
    EXPECT_EQ(log.count("assert", "error", "Not recognised feature module type"), 2u);
}

TEST(Rect, PrintsItsFourSides)
{
    EXPECT_EQ((shapes::Rect{0, 0, 1920, 1080}.toString()), "(0, 0, 1920, 1080)");
    EXPECT_EQ((shapes::Rect{-1920, -5, 0, 1080}.toString()), "(-1920, -5, 0, 1080)");
}
