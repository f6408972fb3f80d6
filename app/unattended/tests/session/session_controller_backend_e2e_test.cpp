// The agent's session controller against the agent backend: the device
// token, heartbeats, reconnection, uninstalling, refusals.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "agent_backend_session_fixture.h"
#include "backend/proxy.h"
#include "fixtures/temp_dir.h"
#include "osapi/proxy_settings.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

// Returns the top-level member names in the order the JSON lists them. A parse error or a
// non-object root gives an empty list.
std::vector<std::string> memberNames(std::string const& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> names;
    if (document.IsObject())
        for (auto const& member : document.GetObject())
            names.emplace_back(member.name.GetString());
    return names;
}

TEST_F(SessionControllerAgainstTheAgentBackend, TheDeviceTokenReplacesTheCompanyTokenAndHeartbeatsFlow)
{
    // The script applies to every link opened from here on.
    agent->scriptLink({.heartbeatPeriod = 200ms});
    make();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->opening().tokenValue, kCompany);
    // The issued token is kept in the parameter file.
    ASSERT_TRUE(runUntil([&] { return storedParam("DeviceToken") == kIssued; }));

    // A device update describing the device goes out on connecting; heartbeats at the period.
    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "Heartbeat") >= 3; }));
    // A 0 ms wait only takes a DeviceUpdate that has already arrived, which holds because
    // heartbeats came after it.
    auto update = first->frames().waitFor(backend::frameTypeIs("DeviceUpdate"), 0ms);
    ASSERT_TRUE(update.has_value());
    // Pins the update's shape: 24 members, with Type first and LastLoggedInUser last.
    EXPECT_EQ(memberNames(update->data).size(), 24u);
    EXPECT_EQ(memberNames(update->data).front(), "Type");
    EXPECT_EQ(memberNames(update->data).back(), "LastLoggedInUser");
    // Renaming the device must produce a second DeviceUpdate without stopping the controller.
    first->sendCommand(R"({"Type":"SetDeviceName","DeviceName":"renamed desk"})");
    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "DeviceUpdate") == 2; }));
    EXPECT_EQ(delegate.done.size(), 0u);
    EXPECT_TRUE(first->isOpen());

    // A lost link opens again with the issued token; a renewed token, also
    // the same one sent anew, opens it again at once.
    first->drop();
    auto again = link(1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->opening().tokenValue, kIssued);
    // Link i-1 sends the renewed token and link i must open with it. On the second pass the same
    // token is sent again, and a new link is still expected.
    for (std::size_t i = 2; i <= 3; ++i) {
        agent->links().all()[i - 1]->sendCommand(R"({"Type":"UpdateDeviceToken","Token":"device-e2e-2"})", i == 3);
        auto next = link(i);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->opening().tokenValue, "device-e2e-2");
    }
    EXPECT_EQ(storedParam("DeviceToken"), "device-e2e-2");

    // No token in any line or metric.
    const auto text = fixtures::loggedText(log);
    // The issued and renewed tokens are held to the same rule as the company token.
    for (const char* secret : {kCompany, kIssued, "device-e2e-2"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(SessionControllerAgainstTheAgentBackend, ASilentOrUnacceptingBackendIsLeft)
{
    struct Case {
        const char* name;
        backend::AgentLinkScript script;
        const char* warning;
    };
    const Case cases[] = {
        {"no heartbeats", {.acceptToken = true, .heartbeatPeriod = 0ms}, "heartbeat timeout"},
        {"no acceptance", {.acceptToken = false, .heartbeatPeriod = 0ms}, "Backend authentication timed out"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing links and openings makes link(0) and link(1) index this case's connections.
        controller.reset();
        agent->links().clear();
        agent->openings().clear();
        // Only the first link gets the failing script. The reopened one gets normal 200 ms
        // heartbeats, so link(1) can appear.
        agent->scriptNextLink(c.script);
        agent->scriptLink({.heartbeatPeriod = 200ms});
        make();
        auto first = link(0);
        ASSERT_NE(first, nullptr);
        // The link is opened again, after the time-out or the watchdog.
        auto second = link(1);
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(log.has("SessionControllerUnattended", "warning", c.warning));
    }
}

TEST_F(SessionControllerAgainstTheAgentBackend, ReconnectMovesToTheSecondaryAddressAndBadTextsAreDropped)
{
    agent->scriptLink({.heartbeatPeriod = 200ms});
    make();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    // This bad text is checked for at the end, after the link has shown it survived.
    first->sendCommand("not json at all");
    // Only to a TLS address: any other is refused, writes nothing and leaves the link up.
    const auto plain = agent->baseUrl(false); // "http://127.0.0.1:<port>"
    for (std::string const& url : {"ws" + plain.substr(4), plain}) {
        SCOPED_TRACE(url);
        first->sendCommand(R"({"Type":"Reconnect","Url":")" + url + R"("})", true);
        ASSERT_TRUE(runUntil([&] {
            return log.has("SessionControllerUnattended", "error",
                           "Refused to reconnect to '" + url + "': the link opens only over TLS (https:// or wss://)");
        }));
        // A refused address must write neither secondary URL.
        EXPECT_FALSE(params.hasValue("BaseUrlSecondary"));
        EXPECT_FALSE(params.hasValue("WebsiteUrlSecondary"));
    }
    const auto beats = framesOfType(*first, "Heartbeat");
    // Two more heartbeats on the same link show the refusal left it working.
    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "Heartbeat") >= beats + 2; }));
    EXPECT_TRUE(first->isOpen());
    // One opening means no reconnect was attempted for either refused URL.
    EXPECT_EQ(agent->openings().size(), 1u);

    first->sendCommand(R"({"Type":"Reconnect","Url":")" + agent->baseUrl() + R"("})", true);
    auto second = link(1);
    ASSERT_NE(second, nullptr);
    // The secondary website URL is the accepted base with "/UnattendedConnection.ashx" appended.
    EXPECT_EQ(params.getValue("WebsiteUrlSecondary", ""), agent->baseUrl() + "/UnattendedConnection.ashx");
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "unable to parse message: 'not json at all'"));
}

TEST_F(SessionControllerAgainstTheAgentBackend, UninstallYourselfEndsTheLink)
{
    agent->scriptLink({.heartbeatPeriod = 200ms});
    make();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "Heartbeat") >= 1; }));
    first->sendCommand(R"({"Type":"UninstallYourself"})");
    ASSERT_TRUE(runUntil([&] { return !delegate.done.empty(); }));
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});
    EXPECT_TRUE(runUntil([&] { return !first->isOpen(); }));
}

TEST_F(SessionControllerAgainstTheAgentBackend, ARefusalUninstallsOnlyWhenTheBackendSaidItOverVerifiedTls)
{
    // Over verified TLS: 401 uninstalls at once, 403 asks the menu bar first.
    agent->scriptNextLink({.refuseStatus = 401});
    make();
    ASSERT_TRUE(runUntil([&] { return !delegate.done.empty(); }));
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});
    // A single opening shows the 401 led to no retry before uninstalling.
    EXPECT_EQ(agent->openings().size(), 1u);

    controller.reset();
    delegate.done.clear();
    ui->sent.clear();
    agent->openings().clear();
    agent->scriptNextLink({.refuseStatus = 403});
    make();
    // The 403 notice must reach the menu bar before the uninstall stop is expected.
    ASSERT_TRUE(runUntil([&] {
        const auto names = ui->names();
        return std::find(names.begin(), names.end(), "DeviceManagementNotAvailable") != names.end();
    }));
    ASSERT_TRUE(runUntil([&] { return !delegate.done.empty(); }));
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});

    // A plain address gets no opening at all, so no refusal to believe: the
    // device's tokens stay off a link nobody verified.
    controller.reset();
    delegate.done.clear();
    agent->openings().clear();
    agent->links().clear();
    agent->scriptLink({.heartbeatPeriod = 200ms});
    // false selects the plain, non-TLS connection address.
    make(false);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error",
                        "Refused to open the link to '" + agent->connectionUrl(false) +
                            "': the link opens only over TLS (https:// or wss://)"));
    EXPECT_TRUE(agent->openings().all().empty());
    EXPECT_TRUE(delegate.done.empty());

    // Nor is a proxy's refusal of its tunnel: the agent tries again after the back-off.
    controller.reset();
    // backend.test is given as a loopback alias for the proxy.
    backend::Proxy proxy{{.loopbackAliases = {"backend.test"}}};
    ASSERT_TRUE(proxy.start());
    std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
    // Points the system HTTP and HTTPS proxy at this proxy's port, so the wss link must tunnel
    // through it.
    fixtures::writeFile(osapi::systemProxySettingsPath(),
                        R"({"HTTPEnable": 1, "HTTPProxy": "127.0.0.1", "HTTPPort": )" + std::to_string(proxy.port()) +
                            R"(, "HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": )" +
                            std::to_string(proxy.port()) + "}");
    proxy.refuseTunnels(401);
    agent->openings().clear();
    // Uses the alias host on the TLS port, so the request goes as a CONNECT through the proxy.
    make("wss://backend.test:" + std::to_string(server.tlsPort()) + "/UnattendedConnection.ashx");
    ASSERT_TRUE(runUntil([&] {
        std::size_t refused = 0;
        for (auto const& exchange : proxy.exchanges().all())
            refused += exchange.request.method == "CONNECT" && exchange.status == 401 ? 1 : 0;
        // Two refused CONNECTs show the agent retried instead of treating the proxy's 401 as the
        // backend's refusal.
        return refused >= 2;
    }));
    EXPECT_TRUE(delegate.done.empty());
    EXPECT_EQ(agent->openings().size(), 0u);
    // Resets the controller while the proxy, a local of this test, still exists.
    controller.reset();
}

} // namespace
} // namespace agenttest
