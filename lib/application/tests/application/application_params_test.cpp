// Child command lines, the safe store and the connection controller a service makes.
#include "application/application_params.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "connection/connection_controller.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/safestore/safe_store.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/encoding.h"
#include "logcapture/log_capture.h"
#include "fixtures/temp_dir.h"
#include "qtplatform/qt_core_platform.h"

using common::ApplicationType;
using common::application::getApplicationParams;
namespace fs = std::filesystem;

namespace {

// A parent's parameters: its command line inside a Params, as a service holds them.
class Parent {
public:
    // Like the child's command line further down, the tokens get a leading program name before
    // they become the Params' only layer.
    explicit Parent(std::vector<std::string> const& tokens)
    {
        std::vector<std::string> arguments{"parent"};
        arguments.insert(arguments.end(), tokens.begin(), tokens.end());
        params_.addLayer(
            std::make_unique<common::CommandLineParams>(arguments, common::IParams::AccessLevel::ReadRemove), 4, false);
    }
    common::Params& params() { return params_; }

private:
    common::Params params_;
};

// Converts each wide token with common::util::toString, so results can be compared with plain
// strings.
std::vector<std::string> narrow(std::vector<std::wstring> const& tokens)
{
    std::vector<std::string> result;
    for (auto const& token : tokens)
        result.push_back(common::util::toString(token));
    return result;
}

std::vector<std::string> tokensFor(ApplicationType child, Parent& parent)
{
    // getApplicationParams returns wide strings; the parent's Params is the only source passed to
    // it.
    return narrow(getApplicationParams(child, {parent.params()}));
}

// "-<key> v<key>" for each key.
std::vector<std::string> pairs(std::vector<std::string> const& keys)
{
    std::vector<std::string> tokens;
    for (auto const& key : keys) {
        tokens.push_back("-" + key);
        tokens.push_back("v" + key);
    }
    return tokens;
}

// Every key that any child takes, plus Salt, PinCode and "Unlisted", which no child's list
// includes, so each case shows both what is passed on and what is held back.
const std::vector<std::string> kEveryKey = {
    "CompanyId", "InstallationId", "MonitoringUrl", "WorkFolder", "Environment", "ApplicationType",
    "CustomerPausedScreenSharing", "LogLevel", "SessionId", "ChatEnabled", "ChatMessageSendingDisabled",
    "UseDarkTheme", "UiTheme", "StartedFromShortcut", "RunOnce", "Lang", "WebsiteUrl", "ThingName",
    "PopupUninstallEnabled", "Offline", "HostId", "MonitoringApiKey", "SessionType", "DeviceId", "Encrypted",
    "ServiceName", "app", "params", "DrawMouseCursor", "EventPlaybackEnabled", "EventPlaybackFilterMousemoves",
    "EventPlaybackMaskKeys", "JingleLogLevel", "ScreenCaptureFPS", "SelectedMonitorId", "Service",
    "UseDesktopDuplication", "VideoFrameResendRate", "VideoSettings", "EnableInputServer", "BaseUrl",
    "SessionBackendUrl", "Salt", "PinCode", "Unlisted"};

} // namespace

TEST(ChildParams, EachChildGetsItsKeysInOrderAndNeverASecret)
{
    const std::vector<std::string> base = {"CompanyId", "InstallationId", "MonitoringUrl", "WorkFolder", "Environment"};
    // Most children start with the same five keys, followed by their own.
    auto baseAnd = [&](std::vector<std::string> more) {
        auto keys = base;
        keys.insert(keys.end(), more.begin(), more.end());
        return keys;
    };
    struct Case {
        ApplicationType child;
        std::vector<std::string> leading;
        std::vector<std::string> keys;
    };
    // The logger child is given the parent's process id, which here is the test process's.
    const std::string pid = std::to_string(::getpid());
    const Case cases[] = {
        {ApplicationType::AttendedUi,
         {},
         baseAnd({"ApplicationType", "CustomerPausedScreenSharing", "LogLevel", "SessionId", "ChatEnabled",
                  "ChatMessageSendingDisabled", "UseDarkTheme", "UiTheme", "StartedFromShortcut", "RunOnce"})},
        {ApplicationType::UnattendedUi, {},
         baseAnd({"ApplicationType", "Lang", "WebsiteUrl", "ThingName", "PopupUninstallEnabled"})},
        {ApplicationType::CustomerAttendedAppUi, {},
         baseAnd({"Offline", "ApplicationType", "Lang", "WebsiteUrl", "ThingName", "PopupUninstallEnabled"})},
        // "MonitoringApiKey" is a secret: not on the command line.
        {ApplicationType::LoggerProcess,
         {"-ParentProcessId", pid},
         baseAnd({"ApplicationType", "HostId", "LogLevel", "SessionId", "SessionType", "DeviceId", "ThingName"})},
        // Nor is "Encrypted".
        {ApplicationType::UnattendedUpdater,
         {"-updateMode"},
         baseAnd({"Lang", "Offline", "ServiceName", "app", "params", "DeviceId"})},
        {ApplicationType::RemoteControl,
         {},
         baseAnd({"ApplicationType", "DrawMouseCursor", "EventPlaybackEnabled", "EventPlaybackFilterMousemoves",
                  "EventPlaybackMaskKeys", "JingleLogLevel", "LogLevel", "ScreenCaptureFPS", "SelectedMonitorId",
                  "Service", "SessionId", "UseDesktopDuplication", "VideoFrameResendRate", "VideoSettings",
                  "EnableInputServer"})},
        {ApplicationType::NetworkChecker,
         {},
         {"BaseUrl", "SessionBackendUrl", "WebsiteUrl", "LogLevel", "ApplicationType", "InstallationId", "CompanyId",
          "MonitoringUrl", "Environment"}},
        {ApplicationType::Attended, {}, {}},
        {ApplicationType::LeaveBehindAttended, {}, {}},
        {ApplicationType::Unattended, {}, {}},
        {ApplicationType::CustomerAttendedApp, {}, {}},
        {ApplicationType::None, {}, {}},
    };
    // Every key has a value, so each child's tokens are exactly its leading tokens followed by its
    // keys, in order.
    Parent parent(pairs(kEveryKey));
    for (auto const& c : cases) {
        SCOPED_TRACE(common::ToString(c.child));
        // Children with no keys get no leading tokens either, so the service roles and None get an
        // empty command line.
        auto expected = c.keys.empty() ? std::vector<std::string>{} : c.leading;
        const auto keyTokens = pairs(c.keys);
        expected.insert(expected.end(), keyTokens.begin(), keyTokens.end());
        EXPECT_EQ(tokensFor(c.child, parent), expected);
    }
}

TEST(ChildParams, OnlyKeysWithAValueArePassed)
{
    // Only InstallationId has a value, so it alone follows the leading tokens.
    Parent onlyId({"-InstallationId", "abc123"});
    EXPECT_EQ(tokensFor(ApplicationType::LoggerProcess, onlyId),
              (std::vector<std::string>{"-ParentProcessId", std::to_string(::getpid()), "-InstallationId", "abc123"}));
    EXPECT_EQ(tokensFor(ApplicationType::UnattendedUpdater, onlyId),
              (std::vector<std::string>{"-updateMode", "-InstallationId", "abc123"}));

    // "(null)" hides a value; an empty value is none; a switch reads "1".
    Parent hidden({"-CompanyId", "(null)", "-WorkFolder", "", "-Environment", "-LogLevel", "3"});
    EXPECT_EQ(tokensFor(ApplicationType::AttendedUi, hidden),
              (std::vector<std::string>{"-Environment", "1", "-LogLevel", "3"}));
}

TEST(ChildParams, SecretsGoToAPrivateFileNamedOnTheCommandLine)
{
    fixtures::TempDir dir;
    Parent parent({"-InstallationId", "abc123", "-MonitoringApiKey", "key-1", "-Encrypted", "blob", "-Salt", "s"});

    // Each child gets only its own secret: the logger gets the API key and the updater the
    // encrypted blob; Salt goes to neither.
    EXPECT_EQ(common::application::getApplicationSecretParams(ApplicationType::LoggerProcess, {parent.params()}),
              (std::map<std::string, std::string>{{"MonitoringApiKey", "key-1"}}));
    EXPECT_EQ(common::application::getApplicationSecretParams(ApplicationType::UnattendedUpdater, {parent.params()}),
              (std::map<std::string, std::string>{{"Encrypted", "blob"}}));

    fs::path file;
    {
        // The command line is scoped so its destruction can be checked: the secrets file must go
        // away with it.
        auto commandLine =
            common::application::getChildCommandLine(ApplicationType::LoggerProcess, {parent.params()}, dir.path());
        ASSERT_NE(commandLine.secrets, nullptr);
        file = commandLine.secrets->path();
        // -SecretParamsFile and the file's path come after the ordinary keys.
        EXPECT_EQ(narrow(commandLine.arguments),
                  (std::vector<std::string>{"-ParentProcessId", std::to_string(::getpid()), "-InstallationId",
                                            "abc123", "-SecretParamsFile", file.string()}));

        // The child reads its command line, and the file through it.
        std::vector<std::string> childArguments{"child"};
        for (auto const& token : narrow(commandLine.arguments))
            childArguments.push_back(token);
        common::CommandLineParams child(childArguments, common::IParams::AccessLevel::ReadRemove);
        // openSecretParamsFile finds the file through the child's -SecretParamsFile token.
        auto secrets = common::openSecretParamsFile(child);
        ASSERT_NE(secrets, nullptr);
        EXPECT_EQ(secrets->getValue("MonitoringApiKey", {}), "key-1");
        EXPECT_FALSE(secrets->hasValue("Salt")) << "only the child's own secrets";
    }
    EXPECT_FALSE(fs::exists(file));

    auto withoutSecrets =
        common::application::getChildCommandLine(ApplicationType::AttendedUi, {parent.params()}, dir.path());
    // A child with no secrets gets no file and no -SecretParamsFile token.
    EXPECT_EQ(withoutSecrets.secrets, nullptr);
    EXPECT_EQ(narrow(withoutSecrets.arguments), (std::vector<std::string>{"-InstallationId", "abc123"}));
}

TEST(ServiceParts, TheSafeStoreIsKeyedByHostIdAndSalt)
{
    // "Encrypted" lives in the writable layer; the key material comes from above it.
    common::Params params;
    params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 2, false);
    auto storeWith = [&](std::string const& hostId, std::string const& salt) {
        // Each call stacks a new command-line layer, and the store made after it must use that
        // layer's HostId and Salt, as the reads below show.
        params.addLayer(std::make_unique<common::CommandLineParams>(
                            std::vector<std::string>{"p", "-HostId", hostId, "-Salt", salt},
                            common::IParams::AccessLevel::ReadRemove),
                        4, true);
        return common::application::createSafeStore(params);
    };

    // Writing through the store puts an encoded value under "Encrypted" that does not contain the
    // plain text.
    ASSERT_TRUE(storeWith("host-1", "salt-1")->setValue("Secret", "value", false));
    const auto encrypted = params.getValue("Encrypted", {});
    ASSERT_FALSE(encrypted.empty());
    EXPECT_EQ(encrypted.find("value"), std::string::npos);

    // The same host and salt read the value back; changing either one gives the default.
    EXPECT_EQ(storeWith("host-1", "salt-1")->getValue("Secret", "none"), "value");
    EXPECT_EQ(storeWith("host-1", "salt-2")->getValue("Secret", "none"), "none") << "another salt cannot read it";
    EXPECT_EQ(storeWith("host-2", "salt-1")->getValue("Secret", "none"), "none") << "another host cannot read it";
}

TEST(ServiceParts, TheConnectionControllerIsMadeWithoutConnecting)
{
    fixtures::LogCapture log;
    // Raises the level to trace so that the trace line checked below is logged.
    common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    auto scheduler = common::TaskScheduler::create(std::chrono::milliseconds(10), common::SessionId(),
                                                   common::ILogger::create("TaskScheduler"));
    auto platform = createQtCorePlatform(scheduler.get(), nullptr);
    common::Params params;

    // Counting the scheduler's tasks before and after shows that creating the controller schedules
    // nothing.
    const auto before = scheduler->getTasksSize();
    auto controller = common::application::createConnectionController(
        *common::ILogger::create("ApplicationHandler"), *scheduler, *platform, ApplicationType::Unattended, params);
    // dynamic_cast checks that the Unattended role gets a real ConnectionController rather than
    // some other IConnectionController.
    auto* const real = dynamic_cast<common::ConnectionController*>(controller.get());
    ASSERT_NE(real, nullptr) << "the connecting controller";
    EXPECT_EQ(real->currentState(), common::IConnectionController::State::Disconnected);
    EXPECT_EQ(scheduler->getTasksSize(), before) << "nothing is started";
    EXPECT_TRUE(log.has("ApplicationHandler", "trace", "Creating connection controller for Unattended app."));
    // The controller is released before the platform it was made with.
    controller.reset();
    platform.reset();
}
