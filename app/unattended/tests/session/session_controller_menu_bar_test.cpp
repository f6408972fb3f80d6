// The agent's session controller and its menu-bar process on the real
// interprocess transport: the agent's server and user-interface controller
// in a temporary system root, the menu-bar process (and another role) played
// by test clients; the backend link is the recording connection controller.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_session_fakes.h"
#include "common/application/session_id.h"
#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fake_connection_controller.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/safestore/safe_store.h"
#include "unattended/session/session_controller.h"
#include "unattended/ui/iuser_interface_controller.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using common::ApplicationType;
namespace messages = interprocess::ipcmessages;

// Installation id passed to every IPC controller made here, the agent's and each Peer's alike.
constexpr const char* kInstallation = "inst-60";

// A process connected to the agent under a role's name, keeping the messages
// it receives.
class Peer final : public interprocess::IIpcControllerClient {
public:
    // The peer's IPC controller is named after the role it plays and runs on its own task queue,
    // "Ipc" plus that name. The observer is added before connectToService, so a connection
    // reported at once still reaches onIpcClientConnected.
    Peer(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, std::string const& name)
        : controller_(interprocess::createIpcController(platform, name, kInstallation,
                                                        scheduler.getTaskQueue("Ipc" + name)))
    {
        controller_->addObserver(this);
        controller_->connectToService("Unattended");
    }
    // The observer is removed before disconnecting, so no callback arrives while the peer is being
    // destroyed.
    ~Peer() override
    {
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
    }

    // Set from the transport's callback on the scheduler; connect() runs tasks until this turns
    // true.
    void onIpcClientConnected(std::string const&) override { connected = true; }
    // Each JSON text is parsed and appended in arrival order, so the tests address messages by
    // position.
    void onIpcClientMessageReceived(ApplicationType const&, std::string const& json) override
    {
        received.push_back(messages::IpcMessage::FromString(json));
    }

    // Every message goes to the Unattended application, that is, to the agent's server.
    void send(messages::IpcMessage const& message)
    {
        controller_->send(ApplicationType::Unattended, message.ToString());
    }

    bool connected = false;
    std::vector<messages::IpcMessage> received;

private:
    std::unique_ptr<interprocess::IIpcController> controller_;
};

// SetUp wires the agent's real IPC server, the user-interface controller on top of it and the
// session controller over a fake link. Each test then connects peers by role name and drives the
// link from the fake.
class SessionControllerMenuBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary root, exported through rootEnv, gets its var/tmp folder before any
        // controller is made.
        std::filesystem::create_directories(root / "var/tmp");
        // ThingName comes back as the deviceId of every ConnectionStateChanged; WebsiteUrl is the
        // address of the "start" call after a proxy answer.
        params.setValue("ThingName", "thing-60", false);
        params.setValue("WebsiteUrl", "wss://backend.example/UnattendedConnection.ashx", false);
        // Named "Unattended", the service every Peer connects to.
        agent = interprocess::createIpcController(*platform, "Unattended", kInstallation,
                                                  scheduler->getTaskQueue("IpcController"));
        // The user-interface controller sends over the agent's IPC controller, so what the session
        // controller tells the menu bar reaches the Peer playing UnattendedUi.
        ui = std::shared_ptr<corvale::unattended::IUserInterfaceController>(
            corvale::unattended::IUserInterfaceController::create(params, *safeStore, *agent,
                                                                  scheduler->getTaskQueue("UiLauncher"),
                                                                  common::ILogger::create("UiLauncher")));
        auto fakeConnection = std::make_unique<connectiontest::FakeConnectionController<>>();
        // Raw pointer taken before ownership moves into the controller; it stays valid only while
        // controller lives.
        connection = fakeConnection.get();
        controller = parts.make(scheduler->getTaskQueue("SessionControllerUnattended"), std::move(fakeConnection), ui,
                                *safeStore, *agent, params,
                                {.clock = nullptr, .eventBus = &bus, .desktopSession = nullptr, .timings = {}});
        // The server starts only after the controller and the user-interface controller are wired
        // to it.
        agent->startServer();
    }
    void TearDown() override
    {
        // The controller holds ui and a reference to *agent, so it goes first, then ui, and the
        // transport stops last.
        controller.reset();
        ui.reset();
        agent->disconnectAndStop();
    }

    std::unique_ptr<Peer> connect(std::string const& name)
    {
        auto peer = std::make_unique<Peer>(*platform, *scheduler, name);
        // EXPECT, not ASSERT: on a 20 s time-out the peer is still returned and the later waits
        // fail instead.
        EXPECT_TRUE(runUntil([&] { return peer->connected; }));
        return peer;
    }
    // Runs scheduler tasks until done() holds or 20 s pass, returning whether it held.
    bool runUntil(std::function<bool()> const& done) { return fixtures::runTasksUntil(*scheduler, done, 20s); }

    fixtures::TempDir root;
    // Members are built in declaration order, so the root exists before the variable names it and
    // the scheduler before the platform that uses it; destruction runs the other way.
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    MapLayer params{common::IParams::AccessLevel::ReadWrite};
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(params, {'h'}, {'s'});
    common::events::EventBus bus;
    AgentSessionParts parts;
    std::unique_ptr<interprocess::IIpcController> agent;
    std::shared_ptr<corvale::unattended::IUserInterfaceController> ui;
    // Not owned; points into controller's connection controller.
    connectiontest::FakeConnectionController<>* connection = nullptr;
    std::unique_ptr<corvale::unattended::SessionController> controller;
};

TEST_F(SessionControllerMenuBarTest, TheMenuBarFollowsTheLinkAndAnswersProxyPrompts)
{
    // UnattendedUi is the menu bar's role; RemoteControl stands for any other process on the same
    // server.
    auto menuBar = connect("UnattendedUi");
    auto other = connect("RemoteControl");

    // Link states, with the device's thing name.
    connection->reportConnected();
    // Three link events give the menu bar exactly three messages; the wait is for that count, and
    // a fourth would break it.
    connection->reportInterrupted();
    connection->reportDisconnected(true, common::IConnectionDelegate::DisconnectReason::ReconnectNeeded);
    ASSERT_TRUE(runUntil([&] { return menuBar->received.size() == 3; }));
    using State = messages::ConnectionStateChanged::State;
    const State expected[] = {State::Connected, State::Interrupted, State::Disconnected};
    for (std::size_t i = 0; i < 3; ++i) {
        auto const* changed = menuBar->received[i].get<messages::ConnectionStateChanged>();
        ASSERT_NE(changed, nullptr);
        EXPECT_EQ(changed->state, expected[i]);
        // deviceId is optional; value_or turns a missing id into a readable mismatch instead of an
        // exception.
        EXPECT_EQ(changed->deviceId.value_or("none"), "thing-60");
    }

    // A proxy prompt, answered by another role first (ignored), then by the menu bar.
    connection->reportProxyCredentialsNeeded("proxy.example:3128");
    // The prompt arrives as the fourth message, after the three state changes.
    ASSERT_TRUE(runUntil([&] { return menuBar->received.size() == 4; }));
    auto const* request = menuBar->received[3].get<messages::ProxyPasswordRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->description, "proxy.example:3128");
    messages::ProxyPasswordResponse answer;
    answer.username = std::wstring(L"corp\\ann");
    answer.password = std::wstring(L"proxy-pass-60");
    // The other role answers first: the controller logs a warning naming that role and does
    // nothing with the answer.
    other->send(answer);
    ASSERT_TRUE(runUntil([&] {
        return log.has("SessionControllerUnattended", "warning", "Ignoring ProxyPasswordResponse from RemoteControl");
    }));
    // Still no call on the link, so the ignored answer set no credentials.
    EXPECT_TRUE(connection->calls.empty());
    menuBar->send(answer);
    // The menu bar's answer sets the credentials and then starts the link again on WebsiteUrl.
    ASSERT_TRUE(runUntil([&] { return connection->calls.size() == 2; }));
    EXPECT_EQ(connection->calls, (std::vector<std::string>{"proxy corp\\ann:proxy-pass-60",
                                                           "start wss://backend.example/UnattendedConnection.ashx"}));

    // An empty password counts as cancelled.
    answer.password = std::wstring();
    // Username kept, password emptied: the controller treats this as a cancel and stops the link.
    menuBar->send(answer);
    ASSERT_TRUE(runUntil([&] { return connection->calls.size() == 3; }));
    EXPECT_EQ(connection->calls.back(), "stop ");
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "Customer canceled proxy credentials dialog."));
    // State changes and prompts go only to the menu-bar role.
    EXPECT_TRUE(other->received.empty());
    // The password reaches no log line.
    EXPECT_EQ(fixtures::loggedText(log).find("proxy-pass-60"), std::string::npos);
}

} // namespace
} // namespace agenttest
