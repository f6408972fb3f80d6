// The session window's job name: an attended service's window and the
// window of a session the agent hosts never share one.
#include "service-runtime/registration/session_window_agent.h"

#include <gtest/gtest.h>

#include "map_layer.h"

namespace {

TEST(SessionWindowAgent, TheAgentsSessionsHaveAWindowJobOfTheirCompany)
{
    struct Case {
        std::map<std::string, std::string> params;
        std::string name;
    };
    const Case cases[] = {
        {{}, "AttendedUi"},
        {{{"ApplicationType", "1"}, {"CompanyId", "acme"}}, "AttendedUi"},
        {{{"ApplicationType", "14"}, {"CompanyId", "acme"}}, "AttendedUi"},
        {{{"ApplicationType", "4"}, {"CompanyId", "acme"}}, "AttendedUi.acme"},
        {{{"ApplicationType", "6"}, {"CompanyId", "acme"}}, "AttendedUi.acme"}, // the agent offline
        {{{"ApplicationType", "4"}}, "AttendedUi."},
    };
    for (auto const& c : cases) {
        const MapLayer params(common::IParams::AccessLevel::ReadOnly, c.params);
        EXPECT_EQ(common::launchctl::sessionWindowAgentName(params), c.name) << c.name;
    }
}

} // namespace
