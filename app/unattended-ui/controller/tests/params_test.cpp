// The menu-bar process's parameters and the two reductions its windows show:
// the environment of the website address and the network state of the tests.
#include <gtest/gtest.h>

#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/params.h"
#include "unattended-ui-controller/network_state.h"
#include "unattended-ui-controller/unattended_ui_params.h"

namespace {

namespace ipc = interprocess::ipcmessages;
using corvale::unattended::NetworkState;
using corvale::unattended::NetworkStateReduction;
using corvale::unattended::UnattendedUiParams;
using interprocess::networkchecker::NetworkTestResultIssue;
using interprocess::networkchecker::NetworkTestResultSeverity;

// The cases expect empty and plain addresses to be Prod, a "dev-" or "dev01-" host prefix Dev,
// "stage-" Stage, and a bare "dev" with no scheme or hyphen still Prod.
TEST(UnattendedUiParams, EnvironmentOfTheWebsiteAddress)
{
    // The local address is built from the class's own test domain, so this case tracks whatever
    // domain that returns.
    const std::string local = std::string("https://web") + UnattendedUiParams::localTestDomain();
    const std::pair<std::string, int> cases[] = {
        {"", UnattendedUiParams::Prod},
        {"https://web.example.com", UnattendedUiParams::Prod},
        {"https://dev-web.example.com", UnattendedUiParams::Dev},
        {"https://dev01-web.example.com", UnattendedUiParams::Dev},
        {"https://stage-web.example.com", UnattendedUiParams::Stage},
        // "dev-" is looked for first.
        {"https://stage-dev-web.example.com", UnattendedUiParams::Dev},
        {local, UnattendedUiParams::Local},
        {"dev", UnattendedUiParams::Prod},
    };
    // Streaming the address into the expectation names the failing case in the test output.
    for (auto const& [url, env] : cases)
        EXPECT_EQ(UnattendedUiParams::getEnvFromWebsiteUrl(url), env) << url;

    // Ids 0 to 4 have names; 5 and -1 expect "Unknown", so values outside the range on either side
    // fall back to it.
    const std::pair<int, std::string> names[] = {{0, "Prod"},  {1, "Stage"},   {2, "Dev"},     {3, "Poc"},
                                                 {4, "Local"}, {5, "Unknown"}, {-1, "Unknown"}};
    for (auto const& [env, name] : names)
        EXPECT_EQ(UnattendedUiParams::environmentName(env), name);
}

TEST(UnattendedUiParams, FromTheCommandLine)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string deviceId;
        bool offline;
        int env;
    };
    const Case cases[] = {
        {{"-CompanyId", "c1", "-ThingName", "thing", "-InstallationId", "inst"}, "thing", false, 0},
        {{"-CompanyId", "c1", "-ThingName", "", "-InstallationId", "inst"}, "inst", false, 0},
        {{"-CompanyId", "c1", "-InstallationId", "inst", "-Offline", "1", "-WebsiteUrl", "https://stage-x"},
         "inst",
         true,
         1},
        {{"-CompanyId", "c1", "-Offline", "0"}, "", false, 0},
    };
    for (auto const& c : cases) {
        auto arguments = c.arguments;
        // A leading program name is prepended, as in an argv array, before the real options.
        arguments.insert(arguments.begin(), "program");
        // A fresh parameter set per case keeps one case's arguments from reaching the next.
        common::Params params;
        params.addLayer(std::make_unique<common::CommandLineParams>(arguments, common::IParams::AccessLevel::ReadRemove),
                        2, false);
        const auto read = UnattendedUiParams::fromParams(params);
        EXPECT_EQ(read.companyId, "c1");
        EXPECT_EQ(read.deviceId, c.deviceId);
        EXPECT_EQ(read.offline, c.offline);
        EXPECT_EQ(read.env, c.env);
    }
}

// Sets only name, issue and severity; every other field of the result keeps its default.
ipc::NetworkDiagnosticTestResult result(std::string name, NetworkTestResultIssue issue,
                                        NetworkTestResultSeverity severity)
{
    ipc::NetworkDiagnosticTestResult made;
    made.testName = std::move(name);
    made.issue = issue;
    made.severity = severity;
    return made;
}

// Traced: the reduction keeps each test's latest result by name and reports the largest issue
// among those whose latest severity is Error, so B's connection error does not displace A's proxy
// issue, and once A passes B's issue shows.
TEST(NetworkStateReduction, TheLargestIssueAmongTheTestsLatestErrors)
{
    using I = NetworkTestResultIssue;
    using S = NetworkTestResultSeverity;
    struct Step {
        ipc::NetworkDiagnosticTestResult result;
        NetworkState state;
    };
    const Step steps[] = {
        {result("A", I::ProxyIssue, S::Error), NetworkState::ProxyIssue},
        {result("B", I::ConnectionIssue, S::Error), NetworkState::ProxyIssue},
        // A passes now.
        {result("A", I::NoIssue, S::Success), NetworkState::ConnectionIssue},
        // A warning does not count.
        {result("C", I::Unknown, S::Warning), NetworkState::ConnectionIssue},
        // Severity 0 forgets B.
        {result("B", I::ConnectionIssue, S::Unknown), NetworkState::NoIssue},
        // An error without an issue does not count.
        {result("D", I::NoIssue, S::Error), NetworkState::NoIssue},
        {result("E", I::Unknown, S::Error), NetworkState::Unknown},
    };
    // Constructed with false, errors count; the block below shows the other mode.
    NetworkStateReduction reduction(false);
    for (auto const& step : steps)
        EXPECT_EQ(reduction.add(step.result), step.state) << step.result.testName;

    // Constructed with true, even proxy and connection errors reduce to NoIssue.
    NetworkStateReduction offline(true);
    EXPECT_EQ(offline.add(result("A", I::ProxyIssue, S::Error)), NetworkState::NoIssue);
    EXPECT_EQ(offline.add(result("B", I::ConnectionIssue, S::Error)), NetworkState::NoIssue);
}

} // namespace
