#pragma once
// The session controller over fakes, on a scheduler whose clock moves only
// as its tasks are run: ten milliseconds per step of the main loop.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/params/params.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"
#include "session_controller_fakes.h"

namespace corvale::service {

// What tests reach inside the controller: the events that reading the
// backend's messages raises, and the remote-control state.
struct SessionControllerTestAccess {
    template <class... Args>
    static void queueEvent(SessionController& controller, ISessionController::Event event, Args... args)
    {
        controller.queueEvent(event, std::move(args)...);
    }
    static void changeRcState(SessionController& controller, ISessionController::RcStateChange change,
                              bool removeAll = false)
    {
        controller.calculateAndSendCurrentRcState(change, removeAll);
    }
    static void notifyClientsPauseRc(SessionController& controller, ISessionController::RcStateChange change)
    {
        controller.notifyClientsPauseRc(change);
    }
    static void sendDesktopSessionInfo(SessionController& controller,
                                       ISessionController::DesktopSessions const& sessions,
                                       common::SessionId const& active)
    {
        controller.sendDesktopSessionInfo(sessions, active);
    }
    static void setRemoteControlPermissionPending(SessionController& controller)
    {
        controller.remoteControlPermissionPending_ = true;
    }
    static void saveUnattendedInstallRequest(SessionController& controller, std::string url, std::string arguments)
    {
        controller.unattendedInstallRequested_ = true;
        controller.unattendedDownloadUrl_ = std::move(url);
        controller.unattendedInstallArgs_ = std::move(arguments);
    }
};

namespace testing_support {

using namespace std::chrono_literals;
using State = ISessionController::State;
using Event = ISessionController::Event;

class SessionControllerFixture : public ::testing::Test {
public:
    SessionControllerFixture()
    {
        // The console user (uid 1000) is not this process's user: the
        // service goes by the last logon change it heard of, and in service
        // mode takes anything but an unlock or sign-in as locked.
        auto layer = MapLayer::make(common::IParams::AccessLevel::ReadWrite,
                                    {{"SessionId", "session-1"},
                                     {"WebsocketUrl", "wss://backend.example/ClientApp.ashx"},
                                     {"BaseUrl", "https://backend.example"},
                                     {"LastEventId", "event-7"},
                                     {"DeviceName", "Ann's laptop"},
                                     {"elevationFlowId", "flow-1"}});
        store = layer.get();
        params.addLayer(std::move(layer), 2, false);
    }

    ~SessionControllerFixture() override { controller.reset(); }

    // Makes the controller, with this fixture's collaborators; `client` observes it.
    void make()
    {
        controller.reset();
        auto fakeConnection = std::make_unique<servicetest::FakeConnectionController>();
        auto fakeApi = std::make_unique<servicetest::FakeSessionApi>();
        auto fakeInstaller = std::make_unique<servicetest::FakeInstaller>();
        connection = fakeConnection.get();
        api = fakeApi.get();
        installer = fakeInstaller.get();
        controller = std::make_unique<SessionController>(
            *scheduler, std::move(fakeConnection), std::move(fakeInstaller),
            std::make_unique<common::AddressInfo>(network, machine), std::move(fakeApi), files, sessionParams, ipc,
            proxy,
            SessionController::Options{.clock = clock, .eventBus = bus.get(), .desktopSession = &desktop});
        controller->addObserver(&client);
        client.heard.clear();
    }

    // Runs the main loop for `duration` of scheduler time.
    void runFor(std::chrono::milliseconds duration)
    {
        const auto until = clock->now() + duration;
        scheduler->runTasksUntil([&] { return clock->now() < until; });
    }
    // Lets the queued tasks run.
    void settle() { runFor(300ms); }

    // Start, and the connection opens: the session is joined when this returns.
    void join()
    {
        controller->startSession();
        settle();
        connection->reportConnected();
        scheduler->runTasksUntil([&] { return controller->currentState() != State::Connected; });
    }
    void pickUp()
    {
        SessionControllerTestAccess::queueEvent(*controller, Event::PickedUp);
        settle();
        ASSERT_EQ(controller->currentState(), State::PickedUp);
    }

    std::string param(std::string const& key) const { return params.getValue(key, ""); }
    bool hasMetric(std::string const& text) const { return log.has("SessionController", "info", text); }

    fixtures::LogCapture log;
    std::shared_ptr<common::ManualTaskClock> clock = std::make_shared<common::ManualTaskClock>();
    // The bus the controller follows; the scheduler posts on one of its own.
    std::unique_ptr<common::events::EventBus> bus = std::make_unique<common::events::EventBus>();
    common::events::EventBus schedulerBus;
    servicetest::FakeDesktopSession desktop;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(), .eventBus = &schedulerBus});
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    common::Params params;
    MapLayer* store = nullptr;
    SessionParams sessionParams{params};
    servicetest::FakeIpcController ipc;
    servicetest::FakeFileManager files;
    servicetest::UnusedProxyAuthenticator proxy;
    servicetest::FakeNetworkIdentity network;
    servicetest::FakeMachineIdentity machine;
    servicetest::RecordingClient client;
    servicetest::FakeConnectionController* connection = nullptr;
    servicetest::FakeSessionApi* api = nullptr;
    servicetest::FakeInstaller* installer = nullptr;
    std::unique_ptr<SessionController> controller;
};

} // namespace testing_support
} // namespace corvale::service
