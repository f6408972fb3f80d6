// Name tables and small value types.
#include <gtest/gtest.h>

#include "common/events/events.h"
#include "common/util/environment.h"
#include "logcapture/log_capture.h"

using namespace common;
using util::Environment;

TEST(Environment, DerivedFromTheUrlBySubstring)
{
    // Matching is by case-sensitive substring: "dev01" or "dev-" mean Development, "stage" means
    // Stage, and Development wins when both appear, as in "dev-stage". "dev02" and "STAGE" match
    // neither and fall back to Production.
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
    // An empty URL is logged through the assert logger and still yields Production.
    EXPECT_EQ(util::getEnvironment(""), Environment::Production);
    EXPECT_TRUE(log.has("assert", "error", "Missing URL, can not determine environment."));
}

TEST(Environment, NamesReadBackExactly)
{
    // Each value's name must parse back to the same value.
    for (auto environment : {Environment::Development, Environment::Stage, Environment::Production})
        EXPECT_EQ(util::environmentFromString(util::toString(environment)), environment);
    EXPECT_EQ(util::toString(Environment::Stage), "Stage");

    // Parsing is exact and case-sensitive; lowercase, empty or abbreviated names default to
    // Production with a logged error.
    for (std::string_view text : {"production", "", "Prod"}) {
        fixtures::LogCapture log;
        EXPECT_EQ(util::environmentFromString(text), Environment::Production) << text;
        EXPECT_TRUE(log.has("assert", "error", "Unknown environment, defaulting to Production")) << text;
    }
    fixtures::LogCapture log;
    // 3 is taken as no named value here, so toString gives "Undefined" and logs through the assert
    // logger.
    EXPECT_EQ(util::toString(static_cast<Environment>(3)), "Undefined");
    EXPECT_TRUE(log.has("assert", "error", "\"Unknown environment\""));
}

TEST(NameTables, GiveNamesAndAFallback)
{
    using State = events::LogonSessionChangeEvent::State;
    EXPECT_EQ(events::toString(State::Locked), "Locked");
    EXPECT_EQ(events::toString(State::ShutdownCancelled), "ShutdownCancelled");
    EXPECT_EQ(events::toString(State::UnfilteredStateChanges), "UnfilteredStateChanges");
    // A value with no name maps to the "Unknown" fallback.
    EXPECT_EQ(events::toString(static_cast<State>(13)), "Unknown");
}
