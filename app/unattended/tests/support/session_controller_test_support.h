/*
 * Builds a SessionController test harness from the fakes in AgentSessionParts, a fake connection
 * controller, an optional fake UI and a recording delegate, all driven by a TaskScheduler on a
 * manual clock. The fixture's constructor loads the agent's parameters into a map layer. make()
 * must be called before any other helper, because it creates the fake connection and the
 * controller and only then copies the fakes' pointers out of parts. Tests drive the connection
 * with its report calls and advance time with runFor. They then read back the sent messages,
 * restart calls, parameters and the delegate's records.
 */
#pragma once
// The agent's session controller over fakes, on a scheduler whose clock moves
// only as its tasks are run: ten milliseconds per step of the main loop.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_session_fakes.h"
#include "common/events/event_bus.h"
#include "common/events/events.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fake_connection_controller.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "service-runtime/params/params.h"
#include "service-runtime/safestore/safe_store.h"
#include "unattended/session/session_controller.h"

namespace agenttest {

using namespace std::chrono_literals;
using corvale::unattended::SessionController;
using Reason = common::IConnectionControllerDelegate::DisconnectReason;
using StopType = common::UnattendedStopReasonType;

// The application object: what the controller tells it.
class RecordingDelegate final : public corvale::unattended::ISessionControllerDelegate {
public:
    // Stop reason types passed to onSessionControllerDone, in call order, so a test can check that
    // the controller finished once and why.
    std::vector<StopType> done;
    // Counts startRemoteSession calls; nothing here starts a session, so isRemoteSessionActive
    // reports only what the test puts in remoteSessionActive.
    int remoteStarts = 0;
    std::vector<StopType> remoteStops;
    // The value isRemoteSessionActive returns; the test sets it by hand to stand for a running
    // hosted session.
    bool remoteSessionActive = false;

    void onSessionControllerDone(common::UnattendedStopReason const& reason) override
    {
        done.push_back(reason.type());
    }
    void startRemoteSession() override { ++remoteStarts; }
    void stopRemoteSession(common::UnattendedStopReason const& reason) override
    {
        remoteStops.push_back(reason.type());
    }
    bool isRemoteSessionActive() const override { return remoteSessionActive; }
    void onDeviceOffline() override {}
    void sendWakeOnLan(std::vector<std::string>) override {}
};

class SessionControllerFixture : public ::testing::Test {
public:
    // Stored as the CompanyToken parameter; kDeviceToken is what connectAndAccept hands back in
    // the acceptance message, so a test can look for either value in logs or stores.
    static constexpr const char* kCompanyToken = "company-secret-0c1d";
    static constexpr const char* kDeviceToken = "device-secret-77aa";

    SessionControllerFixture()
    {
        // Parameters the controller reads: identities, backend addresses, a heartbeat period of
        // 1000 ms and a timeout of 5000 ms, which is five periods.
        auto layer = MapLayer::make(common::IParams::AccessLevel::ReadWrite,
                                    {{"CompanyToken", kCompanyToken},
                                     {"InstallationId", "inst-1"},
                                     {"GroupId", "group-1"},
                                     {"HostName", "ann-desk"},
                                     {"Uuid", "uuid-1"},
                                     {"ThingName", "thing-1"},
                                     {"WebsiteUrl", "wss://backend.example/UnattendedConnection.ashx"},
                                     {"BaseUrl", "https://backend.example"},
                                     {"HeartbeatPeriodInMs", "1000"},
                                     {"HeartbeatTimeoutInMs", "5000"},
                                     {"Service", "1"}});
        // The raw pointer stays valid after the move because params owns the layer for the
        // fixture's lifetime; tests change values through it.
        store = layer.get();
        params.addLayer(std::move(layer), 2, false);
    }

    // Drops the controller before any other member goes, since it holds pointers to the connection
    // fake, the delegate and the parts.
    ~SessionControllerFixture() override { controller.reset(); }

    // Makes the controller with this fixture's collaborators; without a
    // menu-bar link when `withUi` is false.
    void make(bool withUi = true)
    {
        // Destroys any earlier controller, and with it the fake connection it owns, before the
        // pointer is replaced; this lets a test call make again.
        controller.reset();
        auto fakeConnection = std::make_unique<connectiontest::FakeConnectionController<>>();
        // Kept as a raw pointer while the controller takes ownership; it is valid until the next
        // make or the end of the fixture.
        connection = fakeConnection.get();
        ui = withUi ? std::make_shared<FakeUserInterfaceController>() : nullptr;
        // A 6 s authentication watchdog and a 12 s UI answer wait; at 10 ms per step, runFor(6s)
        // runs 600 steps.
        controller = parts.make(scheduler->getTaskQueue("SessionControllerUnattended"), std::move(fakeConnection), ui,
                                *safeStore, ipc, params,
                                {.clock = clock,
                                 .eventBus = bus.get(),
                                 .desktopSession = &desktop,
                                 .timings = {.authenticationWatchdog = 6s, .uiAnswerWait = 12s}});
        // These pointers are filled only by parts.make, so they are null until make has run.
        applet = parts.applet;
        update = parts.update;
        api = parts.api;
        migration = parts.migration;
        controller->setDelegate(&delegate);
    }

    // Runs the main loop for `duration` of scheduler time.
    void runFor(std::chrono::milliseconds duration)
    {
        // The deadline comes from the manual clock, which moves only as tasks run. For example,
        // runFor(50ms) from time t stops after five 10 ms steps reach t+50ms.
        const auto until = clock->now() + duration;
        scheduler->runTasksUntil([&] { return clock->now() < until; });
    }

    // Connected and accepted with the company token.
    void connectAndAccept()
    {
        // Reports the connection's stages in order, then the backend's CompanyTokenAccepted JSON
        // carrying kDeviceToken.
        connection->reportOpening();
        connection->reportConnected();
        connection->reportMessage(R"({"Type":"CompanyTokenAccepted","DeviceToken":")" + std::string(kDeviceToken) +
                                  R"("})");
    }

    // Returns every sent text whole, in send order.
    std::vector<std::string> sentTypes() const
    {
        std::vector<std::string> types;
        for (auto const& text : connection->sentMessages())
            types.push_back(text);
        return types;
    }
    // Counts only exact matches of the whole message text; a message that differs by a single
    // character is not counted.
    std::size_t countSent(std::string const& text) const
    {
        std::size_t n = 0;
        for (auto const& message : connection->sentMessages())
            n += message == text ? 1 : 0;
        return n;
    }
    std::string param(std::string const& key) const { return params.getValue(key, ""); }
    // Number of "restart" calls the fake connection recorded.
    std::size_t restarts() const { return std::count(connection->calls.begin(), connection->calls.end(), "restart"); }

    fixtures::LogCapture log;
    AgentSessionParts parts;
    // Shared by the fixture and the scheduler, so runFor reads the same time the controller's
    // timers use.
    std::shared_ptr<common::ManualTaskClock> clock = std::make_shared<common::ManualTaskClock>();
    // The controller's bus; the scheduler publishes on its own schedulerBus, so the two streams of
    // events stay apart.
    std::unique_ptr<common::events::EventBus> bus = std::make_unique<common::events::EventBus>();
    common::events::EventBus schedulerBus;
    FakeDesktopSession& desktop = parts.desktop;
    // Steps of 10 ms, with a FakeDesktopSession of its own, separate from parts.desktop, which
    // goes to the controller.
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<FakeDesktopSession>(), .eventBus = &schedulerBus});
    common::Params params;
    MapLayer* store = nullptr;
    // Backing layer of the safe store; it is declared before safeStore so that it exists when the
    // store is created over it.
    std::unique_ptr<MapLayer> safeStoreLayer = MapLayer::make(common::IParams::AccessLevel::ReadWrite);
    std::unique_ptr<common::ISafeStore> safeStore =
        common::ISafeStore::create(*safeStoreLayer, {'h', 'o', 's', 't'}, {'s', 'a', 'l', 't'});
    FakeNetworkChecker& checker = parts.checker;
    FakeExternalFeatureModules& modules = parts.modules;
    FakeIpcController ipc;
    RecordingDelegate delegate;
    std::shared_ptr<FakeUserInterfaceController> ui;
    connectiontest::FakeConnectionController<>* connection = nullptr;
    FakeAppletController* applet = nullptr;
    FakeUpdateController* update = nullptr;
    FakeApiEndpointCalls* api = nullptr;
    FakeMigrationController* migration = nullptr;
    // Declared last, so it is also destroyed before every collaborator it points at.
    std::unique_ptr<SessionController> controller;
};

} // namespace agenttest
