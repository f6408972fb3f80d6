// Name tables and small value types of the messages.
#include <gtest/gtest.h>

#include "interprocess/types/feature_module_type.h"
#include "interprocess/types/rect.h"
#include "interprocess/types/session_change_event.h"
#include "logcapture/log_capture.h"

using namespace common;

// Values cast from 10 and -1 have no enumerator; both must come back as Unknown.
TEST(NameTables, GiveNamesAndAFallback)
{
    EXPECT_EQ(toString(SessionChangeEvent::None), "None");
    EXPECT_EQ(toString(SessionChangeEvent::RDPSignedOut), "RDPSignedOut");
    EXPECT_EQ(toString(SessionChangeEvent::ConsoleDisconnected), "ConsoleDisconnected");
    EXPECT_EQ(toString(static_cast<SessionChangeEvent>(10)), "Unknown");
    EXPECT_EQ(toString(static_cast<SessionChangeEvent>(-1)), "Unknown");
}

// FeatureModuleType has names for 0 to 2 and 4 to 8; 3 and 9 must read as Unknown, and each such
// lookup writes one log line.
TEST(NameTables, FeatureModulesSkipThree)
{
    using externalfeaturemodule::FeatureModuleType;
    using externalfeaturemodule::toString;
    const std::pair<int, std::string_view> named[] = {
        {0, "AlertsModule"},       {1, "PatchManagementModule"}, {2, "AntivirusModule"},
        {4, "DeviceDataModule"},   {5, "RemoteExecutionModule"}, {6, "IataModule"},
        {7, "BcdrModule"},         {8, "EdrModule"},
    };
    // Collects the log lines written during the test, so named values can be shown to log nothing.
    fixtures::LogCapture log;
    for (auto const& [value, name] : named)
        EXPECT_EQ(toString(static_cast<FeatureModuleType>(value)), name);
    EXPECT_TRUE(log.lines().empty());

    for (int value : {3, 9}) {
        EXPECT_EQ(toString(static_cast<FeatureModuleType>(value)), "Unknown");
    }
    // Counts lines that match all three texts: one for 3 and one for 9, so two.
    EXPECT_EQ(log.count("assert", "error", "Not recognised feature module type"), 2u);
}

TEST(Rect, PrintsItsFourSides)
{
    // Prints the four fields in order, separated by ", "; negative values keep their minus sign.
    EXPECT_EQ((shapes::Rect{0, 0, 1920, 1080}.toString()), "(0, 0, 1920, 1080)");
    EXPECT_EQ((shapes::Rect{-1920, -5, 0, 1080}.toString()), "(-1920, -5, 0, 1080)");
}
