/*
 * Test fixture that drives a SessionController over a real ConnectionController and
 * WebSocketConnection against an in-process backend server, with fakes for the installer, IPC,
 * files, identities and observers. make builds one backend session and writes its id and URLs into
 * the layered params together with fixed values. It then builds the connection and the controller
 * from those params. joinSession starts the session and runs the scheduler until the backend has
 * recorded the join on connection 1. The backend's message hook stamps each applet message with
 * the fast clock into arrivals, guarded by a mutex shared with the readers. Members are declared
 * in dependency order: clock, scheduler, platform, then params before sessionParams.
 */
#pragma once
// The session controller over the real connection controller and WebSocket
// against the local backend. The scheduler's clock runs ten times faster than
// real time, so the backend's seconds pass in tenths.

#include <mutex>

#include <gtest/gtest.h>

#include "backend-session/session_backend.h"
#include "backend/server.h"
#include "common/credentials/credential_storage.h"
#include "common/events/event_bus.h"
#include "common/events/events.h"
#include "common/logging/ilog_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "connection/connection_controller.h"
#include "connection/websocket_connection.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "persistence/json_persistence.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"
#include "session_controller_fakes.h"
#include "shared_pki.h"

namespace corvale::service::testing_support {

using namespace std::chrono_literals;
using State = ISessionController::State;

// The session REST call for the backend host, over the platform's HTTP.
class BackendHostCalls final : public servicetest::FakeSessionApi {
public:
    explicit BackendHostCalls(QtCorePlatform const& platform) : platform_(platform) {}

    // Puts the session id into the host path under baseUrl and returns true as soon as the query
    // starts; the result reaches callback only from the finished handler.
    bool requestSessionBackendHostAddress(std::string const& baseUrl, std::string const& sessionId,
                                          HostAddressCallback callback) override
    {
        auto query = platform_.createQuery();
        auto* raw = query.get();
        raw->setUrl(baseUrl + "/api/v1/sessions/" + sessionId + "/host");
        // The handler reads through raw, which stays valid because queries_ keeps the owning
        // pointer; read is false when the request failed or the body did not deserialize, and the
        // address is passed either way.
        raw->setFinishedHandler([this, raw, callback = std::move(callback)](bool success) {
            common::quenlocommands::SessionBackendHostAddress address;
            const bool read = success && persistence::json_deserialize(raw->getStringResponse(), address);
            callback(read, address);
        });
        // Nothing is ever taken out of queries_, so every query stays owned until this object is
        // destroyed.
        queries_.push_back(std::move(query));
        raw->execute();
        return true;
    }

private:
    QtCorePlatform const& platform_;
    std::vector<IHttpQuery::Ptr> queries_;
};

class SessionControllerAgainstTheBackend : public ::testing::Test {
protected:
    // Trace level on the JSON sink lets tests assert on debug lines in the capture; the read-write
    // JSON layer under the temporary root receives the values make writes.
    SessionControllerAgainstTheBackend()
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        params.addLayer(
            std::make_unique<common::JsonFileParams>(root / "params.json", common::IParams::AccessLevel::ReadWrite),
            2, false);
    }

    // Resetting in the body runs before any member's destructor, so the controller and then the
    // platform go while server, session, scheduler and params still exist.
    ~SessionControllerAgainstTheBackend() override
    {
        // The connection closes its WebSocket on the platform's thread, which goes last.
        controller.reset();
        platform.reset();
    }

    // A failed assertion here ends the test before its body; without the shared PKI, the CA
    // variable and the server's TLS settings fall back to empty.
    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
    }

    // The backend for one session, the service's parameters for it, and the controller.
    void make(backend::SessionBackend::Options options, std::map<std::string, std::string> values = {})
    {
        // Replaces any onMessage the caller set; the hook stamps each message with the fast clock
        // under the mutex.
        options.onMessage = [this](backend::AppletMessage const& message) {
            std::lock_guard lock(arrivalsMutex);
            arrivals.push_back({clock->now(), message.connection, message.name});
        };
        {
            // Cleared so that a test calling make again counts only the new session's messages.
            std::lock_guard lock(arrivalsMutex);
            arrivals.clear();
        }
        session = std::make_unique<backend::SessionBackend>(server, std::move(options));
        // std::map::merge leaves a key already in values untouched, so a caller's entry wins:
        // passing LastEventId=x keeps x, while the fixture's event-3 stays behind in the temporary
        // map.
        values.merge(std::map<std::string, std::string>{{"SessionId", session->sessionId()},
                                                        {"WebsocketUrl", session->webSocketUrl()},
                                                        {"BaseUrl", session->websiteUrl()},
                                                        {"LastEventId", "event-3"},
                                                        {"DeviceName", "Ann's laptop"},
                                                        {"elevationFlowId", "flow-9"}});
        for (auto const& [key, value] : values)
            params.setValue(key, value, false);

        // The connection runs on its own named queue of the scheduler and is handed the params
        // just filled.
        auto connection = std::make_unique<common::ConnectionController>(
            scheduler->getTaskQueue("ConnectionController"),
            std::make_unique<common::WebSocketConnection>(*scheduler, *platform,
                                                          common::ILogger::create("WebSocketConnection")),
            params, common::ILogger::create("ConnectionController"));
        // fileManager is read here, so a test must repoint it before calling make; the observer is
        // added only after construction.
        controller = std::make_unique<SessionController>(
            *scheduler, std::move(connection), std::make_unique<servicetest::FakeInstaller>(),
            std::make_unique<common::AddressInfo>(network, machine), std::make_unique<BackendHostCalls>(*platform),
            *fileManager, sessionParams, ipc, proxy,
            SessionController::Options{.clock = clock, .eventBus = bus.get(), .desktopSession = &desktop});
        controller->addObserver(&client);
    }

    // Drives the fixture's scheduler until done holds or the timeout passes; callers wrap it in
    // ASSERT_TRUE.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    struct Arrival {
        std::chrono::steady_clock::time_point at;
        int connection;
        std::string name;
    };
    // Returns a filtered copy taken under the mutex, so callers can iterate while the backend
    // keeps appending.
    std::vector<Arrival> arrived(std::string const& name)
    {
        std::lock_guard lock(arrivalsMutex);
        std::vector<Arrival> matching;
        for (auto const& arrival : arrivals)
            if (arrival.name == name)
                matching.push_back(arrival);
        return matching;
    }
    bool joinedOn(int connection)
    {
        for (auto const& join : arrived("ConnectToSession"))
            if (join.connection == connection)
                return true;
        return false;
    }
    // Starts and waits for the backend's side of the join.
    bool joinSession()
    {
        controller->startSession();
        // Waits for both, since either the backend's record of the join or the controller's
        // Connected state can come first.
        return runUntil([&] { return joinedOn(1) && controller->currentState() == State::Connected; });
    }
    // The kinds and messages the backend's side of a connection saw, in order.
    std::vector<std::string> trafficOf(backend::WebSocketPeer const& peer)
    {
        std::vector<std::string> traffic;
        for (auto const& event : peer.events().all()) {
            if (event.kind == backend::WebSocketEvent::Kind::Binary) {
                const auto name = backend::readAppletMessage(event.data).name;
                if (name != "Heartbeat")
                    traffic.push_back(name);
            } else if (event.kind == backend::WebSocketEvent::Kind::Close) {
                traffic.push_back("close " + event.data);
            }
        }
        return traffic;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;
    std::shared_ptr<common::FastTaskClock> clock = std::make_shared<common::FastTaskClock>(10);
    std::unique_ptr<common::events::EventBus> bus = std::make_unique<common::events::EventBus>();
    // The scheduler gets its own bus, so tests can replace bus between sessions without touching
    // the scheduler.
    common::events::EventBus schedulerBus;
    servicetest::FakeDesktopSession desktop;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(),
         .eventBus = &schedulerBus});
    CredentialStorage credentialStorage;
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    std::unique_ptr<backend::SessionBackend> session;
    common::Params params;
    // Wraps params, declared just before, so the fixture and the controller share one store.
    SessionParams sessionParams{params};
    servicetest::FakeIpcController ipc;
    servicetest::FakeFileManager files;
    // What the controller is handed: the fake unless a test gives another.
    filemanagerV1::IFileManager* fileManager = &files;
    servicetest::UnusedProxyAuthenticator proxy;
    servicetest::FakeNetworkIdentity network;
    servicetest::FakeMachineIdentity machine;
    servicetest::RecordingClient client;
    std::mutex arrivalsMutex;
    std::vector<Arrival> arrivals;
    std::unique_ptr<SessionController> controller;
};

} // namespace corvale::service::testing_support
