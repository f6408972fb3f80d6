/*
 * Sets up tests of the agent's REST client against a local backend. The fixture starts the session
 * and agent backends on one server, sets the four vault environment variables to the agent
 * backend's vault URLs, and raises the CustomJson sink to trace level. After each test it checks
 * the captured log for the PIN, the tokens and any extra secrets. Each Call factory binds one
 * endpoint's arguments and returns a function that issues the request, and its callback fills an
 * Answer. callAndWait issues one Call and runs the scheduler until that callback has fired.
 */
#pragma once
// The agent's REST client against the local backend over TLS: both sides of
// the backend on one server, the vaults pointed at it, the log captured at
// trace level and searched for secrets when each test ends.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend-agent/agent_backend.h"
#include "backend-session/session_backend.h"
#include "common/logging/ilog_manager.h"
#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "network_client_test.h"
#include "persistence/json_persistence.h"
#include "service-runtime/settings/build_settings.h"
#include "unattended/rest/api_endpoint_calls.h"

namespace corvale::unattended::testing {

// The session backend is built with this PIN, and TearDown looks for it both as is and
// URL-encoded.
inline constexpr char kPin[] = "918273";
inline constexpr char kDeviceToken[] = "device-token-5521";
inline constexpr char kAccessToken[] = "access-token-7781";
inline constexpr char kTouchToken[] = "touch-token-1"; // the agent backend's answer

// What one call answered, as text.
struct Answer {
    // Counts every callback invocation, so a test that expects 1 also catches a duplicate answer.
    int calls = 0;
    bool success = false;
    // Keeps a call that was never answered apart from one that answered with empty text.
    std::string result = "unset";
};

// Fallback for reply records: their JSON serialization is their description.
template <class Record>
std::string describe(Record const& record)
{
    std::string text;
    persistence::json_serialize(record, text);
    return text;
}

// Region health has no JSON form here, so it is rendered by hand as "regions={name:Healthy ...}
// overrides={version:newVersion url ...}".
inline std::string describe(IApiEndpointCalls::AwsRegionHealthResponse const& response)
{
    std::string text = "regions={";
    for (auto const& [name, status] : response.regionStatuses)
        text += name + ":" + (status == common::AwsRegionStatus::Healthy ? "Healthy" : "Unhealthy") + " ";
    text += "} overrides={";
    for (auto const& [version, update] : response.clientVersionOverrides)
        text += version + ":" + update.newVersion + " " + update.downloadUrl + " ";
    return text + "}";
}

// Joins the element JSON with no separator, so an empty list is exactly "[]".
inline std::string describe(std::vector<common::quenlocommands::VaultEntriesParams> const& entries)
{
    std::string text = "[";
    for (auto const& entry : entries)
        text += describe(entry);
    return text + "]";
}

inline std::string version()
{
    return std::string(common::util::programVersion());
}

// One operation with its arguments, recording into `answer`; false when the
// operation refused (the region probe always counts as issued).
using Call = std::function<bool(IApiEndpointCalls&, Answer&)>;

// Arguments are captured by value so they outlive the factory call, but `answer` is captured by
// reference. The caller's Answer must therefore live until the callback fires, as callAndWait's
// local does until runUntil returns.
inline Call appletDownload(std::string base, std::string pin)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestAppletDownloadParam(base, pin, [&answer](bool ok, h7mcommands::DownloadApplet const& r) {
            // Rebuilds the whole Answer, carrying the count forward by one on each callback.
            answer = {answer.calls + 1, ok, describe(r)};
        });
    };
}
inline Call updateParams(std::string base)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestUnattendedUpdateParams(base, [&answer](bool ok, h7mcommands::UpdateYourself const& r) {
            answer = {answer.calls + 1, ok, describe(r)};
        });
    };
}
inline Call remoteExecution(std::string base)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestRemoteExecutionUpdateParams(
            base, [&answer](bool ok, common::quenlocommands::RemoteExecutionUpdateParams const& r) {
                answer = {answer.calls + 1, ok, describe(r)};
            });
    };
}
inline Call externalModule(std::string base)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestExternalFeatureModuleUpdateParams(
            base, [&answer](bool ok, common::quenlocommands::ExternalFeatureModuleUpdateParams const& r) {
                answer = {answer.calls + 1, ok, describe(r)};
            });
    };
}
inline Call regionHealth(std::string url, std::string thing = "thing-7")
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        // The callback gets no ok flag, so every answer is recorded as a success, and nothing is
        // taken from this call's return.
        api.checkAwsRegionHealth(url, thing, [&answer](IApiEndpointCalls::AwsRegionHealthResponse response) {
            answer = {answer.calls + 1, true, describe(response)};
        });
        return true;
    };
}
inline Call sessionParameters(std::string base, std::string pin)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestRemoteControlSessionParameters(base, pin, [&answer](bool ok, std::string const& text) {
            answer = {answer.calls + 1, ok, text};
        });
    };
}
inline Call attendedUpdate(std::string base)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestQuenloCustomerAttendedAppUpdateParams(
            base, [&answer](bool ok, common::quenlocommands::UpdateYourself const& r) {
                answer = {answer.calls + 1, ok, describe(r)};
            });
    };
}
// Defaults to the device token that TearDown checks the log for.
inline Call touchToken(std::string base, std::string token = kDeviceToken)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestDeviceTouchToken(base, token, [&answer](bool ok, std::string const& text) {
            answer = {answer.calls + 1, ok, text};
        });
    };
}
// The access token is always kAccessToken. With the default of one attempt, a failure is answered
// without any retry.
inline Call vault(std::string environment, std::string region, std::uint32_t maxAttempts = 1)
{
    return [=](IApiEndpointCalls& api, Answer& answer) {
        return api.requestVaultEntries(
            environment, region, kAccessToken,
            [&answer](bool ok, std::vector<common::quenlocommands::VaultEntriesParams> const& entries) {
                answer = {answer.calls + 1, ok, describe(entries)};
            },
            maxAttempts);
    };
}

class ApiEndpointCallsTest : public NetworkClientTest {
protected:
    // Trace level makes the log as verbose as it gets, so the secret search in TearDown covers the
    // most lines.
    explicit ApiEndpointCallsTest(int clockSpeed = 1) : NetworkClientTest(clockSpeed)
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    }

    // Destroys the client in the destructor body, before the backends, the vault overrides and the
    // base class go. Tests that already reset it leave a null pointer, which reset accepts.
    ~ApiEndpointCallsTest() override { calls.reset(); }

    void SetUp() override
    {
        // The base must be set up first, since the vault URLs come from the agent backend on its
        // server.
        NetworkClientTest::SetUp();
        for (auto const& [name, vaultName] : std::map<std::string, std::string>{
                 {"HELMORA_VAULT_URL_PRODUCTION", "production"},
                 {"HELMORA_VAULT_URL_EU_PRODUCTION", "eu-production"},
                 {"HELMORA_VAULT_URL_DEVELOPMENT", "development"},
                 {"HELMORA_VAULT_URL_STAGE", "stage"}})
            vaults.push_back(std::make_unique<fixtures::ScopedEnv>(name, agent.vaultUrl(vaultName)));
    }

    // No test lets a PIN or a token reach a log line.
    void TearDown() override
    {
        std::string const logged = fixtures::loggedText(log);
        // The PIN is also searched for URL-encoded, the form it takes inside a query string.
        for (std::string const& secret : {std::string(kPin), common::util::encodeUrl(kPin), std::string(kDeviceToken),
                                         std::string(kAccessToken), std::string(kTouchToken)}) {
            EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " was logged";
        }
        // Texts a test added at run time get the same check as the fixed secrets.
        for (auto const& pin : extraSecrets)
            EXPECT_EQ(logged.find(pin), std::string::npos) << pin << " was logged";
    }

    std::string base() const { return agent.baseUrl(); }

    // Makes the call and waits for its one answer.
    Answer callAndWait(Call const& call)
    {
        Answer answer;
        // Failing to issue is reported, but the wait still runs so the test sees what happened.
        EXPECT_TRUE(call(*calls, answer));
        // If the wait times out, the returned Answer still has calls 0 and result "unset".
        EXPECT_TRUE(runUntil([&] { return answer.calls > 0; }));
        return answer;
    }

    backend::SessionBackend session{server, {.pinCode = kPin}};
    backend::AgentBackend agent{server};
    std::vector<std::unique_ptr<fixtures::ScopedEnv>> vaults;
    // More texts a test used that must not be logged.
    std::vector<std::string> extraSecrets;
    // Member initializers run after the base constructor, so the base's platform and scheduler
    // already exist here.
    std::unique_ptr<IApiEndpointCalls> calls = std::make_unique<ApiEndpointCalls>(
        *platform, scheduler->getTaskQueue("ApiEndpointCalls"), common::ILogger::create("ApiEndpointCalls"));
};

} // namespace corvale::unattended::testing
