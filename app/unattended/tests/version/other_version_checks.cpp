// The agent as a build configured with another version than the default
// builds it: this program compiles the build settings again with the version
// HELMORA_OTHER_VERSION (see app/unattended/CMakeLists.txt). Against the
// agent backend over TLS, with the real link and REST client, every place the
// agent names its own version names that one: the device update, the state
// and update metrics, the REST update check and the region health's backup
// for this version.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "agent_backend_session_fixture.h"
#include "service-runtime/settings/build_settings.h"
#include "unattended/rest/api_endpoint_calls.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOtherVersion = HELMORA_OTHER_VERSION;
// The version a build takes when none is configured.
constexpr const char* kDefaultVersion = "5.14.0.1361";

class AgentOfAnotherVersion : public SessionControllerAgainstTheAgentBackend {
protected:
    void SetUp() override
    {
        SessionControllerAgainstTheAgentBackend::SetUp();
        // This program's own build settings, not the library's.
        ASSERT_EQ(common::util::programVersion(), kOtherVersion);
        params.setValue("BaseUrl", agent->baseUrl(), false);
    }

    // The controller with the real REST client, its link opened.
    void makeWithRestClient()
    {
        parts.apiEndpointCalls = std::make_unique<corvale::unattended::ApiEndpointCalls>(
            *platform, scheduler->getTaskQueue("ApiEndpointCalls"), common::ILogger::create("ApiEndpointCalls"));
        make();
    }

    bool metricLogged(std::string const& text)
    {
        return runUntil([&] { return log.has("SessionControllerUnattended", "info", text); });
    }
};

TEST_F(AgentOfAnotherVersion, TheDeviceUpdateTheMetricsAndTheUpdateCheckNameTheBuildsVersion)
{
    const std::string version = kOtherVersion;
    agent->script(backend::AgentEndpoint::UnattendedUpdateParam,
                  backend::Reply::json(200, R"({"NewVersion":"6.0","DownloadUrl":")" +
                                                agent->archiveUrl("agent-6.0.zip") + R"("})"));
    // An offline agent checks at once; this offer has failed too often, so
    // the check ends in the metric that names both versions.
    params.setValue("Offline", "1", false);
    params.setValue("LastUpdateVersion", "6.0", false);
    params.setValue("UpdateTryCount", "20", false);
    makeWithRestClient();
    auto first = link(0);
    ASSERT_NE(first, nullptr);

    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "DeviceUpdate") >= 1; }));
    const auto update = first->frames().waitFor(backend::frameTypeIs("DeviceUpdate"), 0ms);
    ASSERT_TRUE(update.has_value());
    rapidjson::Document device;
    device.Parse(update->data.c_str());
    ASSERT_TRUE(device.IsObject() && device.HasMember("Version") && device["Version"].IsString()) << update->data;
    EXPECT_EQ(std::string(device["Version"].GetString()), version);
    EXPECT_TRUE(metricLogged("tag=unattended-state-idle, version=\"" + version + "\""));

    controller->startUnattendedUpdateChecking();
    auto& checks = agent->requests(backend::AgentEndpoint::UnattendedUpdateParam);
    ASSERT_TRUE(runUntil([&] { return checks.size() >= 1; }));
    EXPECT_EQ(checks.all().front().query, "version=" + version + "&platform=mac");
    EXPECT_TRUE(metricLogged("tag=unattended-update-max-try-count-exceeded, newVersion=\"6.0\", version=\"" + version +
                             "\""));
    EXPECT_TRUE(parts.update->calls.empty());
    EXPECT_EQ(fixtures::loggedText(log).find(kDefaultVersion), std::string::npos);
}

TEST_F(AgentOfAnotherVersion, TheRegionHealthsBackupIsTakenForTheBuildsVersion)
{
    const std::string archive = agent->archiveUrl("agent-6.0.zip");
    for (auto const& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"CurrentAwsRegion", "eu-central-1"},
             {"HealthCheckPeriodSec", "1"},
             {"ConsiderAsOfflineSec", "3"},
             {"OverrideHealthCheckUrl", agent->healthUrl()}})
        params.setValue(key, value, false);
    agent->script(backend::AgentEndpoint::Health,
                  backend::Reply::json(200, R"({"eu-central-1":true,"clientVersionOverrides":{")" +
                                                std::string(kDefaultVersion) +
                                                R"(":{"newVersion":"5.99","downloadUrl":"https://x/y.zip"},")" +
                                                kOtherVersion + R"(":{"newVersion":"6.0","downloadUrl":")" + archive +
                                                R"("}}})"));
    makeWithRestClient();
    controller->startAwsHealthChecking();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    // Every later opening is refused: the link stays down.
    agent->scriptLink({.refuseStatus = 503});
    first->drop();
    ASSERT_TRUE(runUntil([&] { return !parts.update->calls.empty(); }));
    EXPECT_EQ(parts.update->calls, std::vector<std::string>{"download " + archive + " 6.0"});
}

} // namespace
} // namespace agenttest
