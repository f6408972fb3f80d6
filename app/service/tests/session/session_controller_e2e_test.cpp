// The session controller over the real connection controller and WebSocket
// against the local backend: the join and the heartbeat on the wire, a silent
// backend, every stop reason's message before the close, a dropped socket,
// the backend host asked for again, stopping the controller, and a sign-out
// of the console during a stop. The scheduler's clock runs ten times faster
// than real time, so the backend's seconds pass in tenths.

#include <protocol/schema/backend_channel_generated.h>

#include "backend-session/technician_messages.h"
#include "reboot_fakes.h"
#include "service/reboot/reboot_controller.h"
#include "session_controller_backend_test_support.h"

namespace corvale::service {
namespace {

using namespace std::chrono_literals;
using common::AttendedStopReasonType;
using testing_support::State;

using testing_support::SessionControllerAgainstTheBackend;

// Joins with matching heartbeat periods on both sides and checks every field of the join request
// on the wire. Then it times the heartbeats and shows that an event the Connected state does not
// handle is dropped.
TEST_F(SessionControllerAgainstTheBackend, TheJoinCarriesTheSessionsFieldsAndHeartbeatsKeepThePeriod)
{
    // The backend confirms the period the service starts with.
    backend::SessionBackend::Options options;
    // 1000 ms here matches HeartbeatPeriodInMs below, so the backend's answer leaves the period
    // unchanged.
    options.join.connectionSettings = backend::ConnectionSettings{.heartbeatPeriodMs = 1000};
    // Premium=1 shows up as isPremium in the join; the session id and URLs come from the backend
    // session through make.
    make(options, {{"HeartbeatPeriodInMs", "1000"}, {"Premium", "1"}});
    ASSERT_TRUE(joinSession());
    std::erase(client.heard, "accepted with features []"); // the backend's answer may come before this line
    EXPECT_EQ(client.heard,
              (std::vector<std::string>{"connecting", "connected via ':0' user ''"}));

    auto const join = session->messages().waitFor(backend::named("ConnectToSession"));
    ASSERT_TRUE(join.has_value());
    // The join goes out as a binary frame, not text.
    EXPECT_FALSE(join->textFrame);
    auto const* request = join->message()->payload_as_ConnectToSession();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->sessionId()->str(), session->sessionId());
    EXPECT_EQ(request->reservedText1()->str(), "");
    EXPECT_EQ(request->clientType(), KinloProtocol::Channels::AppletToBackend::ClientType_Applet);
    EXPECT_FALSE(request->isServiceMode());
    EXPECT_EQ(request->version()->major(), 5);
    EXPECT_EQ(request->version()->minor(), 14);
    EXPECT_EQ(request->version()->patch(), 0);
    EXPECT_EQ(request->version()->build(), 1361);
    EXPECT_EQ(request->reservedText2(), nullptr);
    EXPECT_EQ(request->hostName()->str(), "customer-mac");
    EXPECT_EQ(request->ipAddresses()->str(), "");
    EXPECT_EQ(request->macAddresses()->str(), "");
    EXPECT_EQ(request->features()->size(), 0u);
    EXPECT_TRUE(request->isPremium());
    EXPECT_TRUE(request->hasActiveUserSession());
    // deviceName and elevationFlowId are the default values make writes into params.
    EXPECT_EQ(request->deviceName()->str(), "Ann's laptop");
    EXPECT_FALSE(request->isKioskMode());
    EXPECT_EQ(request->elevationFlowId()->str(), "flow-9");
    EXPECT_FALSE(request->reservedFlag());
    EXPECT_EQ(request->reservedText3(), nullptr);

    // Six heartbeats give five intervals for the average below.
    ASSERT_TRUE(runUntil([&] { return arrived("Heartbeat").size() >= 6; }));
    auto const joinedAt = arrived("ConnectToSession").front().at;
    auto const heartbeats = arrived("Heartbeat");
    // Stamped as they arrive at ten times real speed: the join's own delivery
    // can lag on a loaded machine, while a heartbeat sent with it would come
    // at once.
    EXPECT_GE(heartbeats.front().at - joinedAt, 500ms) << "the first heartbeat leaves a period after the join";
    // The span from the first to the sixth stamp is split into five intervals; with a 1000 ms
    // period in fast-clock time, the 800 to 1600 ms bounds allow 200 ms early and 600 ms late.
    auto const average = (heartbeats[5].at - heartbeats[0].at) / 5;
    EXPECT_GE(average, 800ms);
    EXPECT_LE(average, 1600ms);
    EXPECT_EQ(controller->currentState(), State::Connected) << "the backend's answers keep the session";
    EXPECT_FALSE(log.has("SessionController", "warning", "heartbeat timeout"));

    // What a state does not handle is dropped with its warning.
    controller->requestSendChatMessage("before the technician");
    ASSERT_TRUE(runUntil([&] {
        return log.has("SessionController", "warning", "drop event 'SendChatMessage' in 'Connected'");
    }));
}

// The backend never answers heartbeats and sends no connection settings, so the service keeps its
// own 500 ms period and 3000 ms timeout. After the timeout it closes the socket and joins again on
// connection 2.
TEST_F(SessionControllerAgainstTheBackend, ASilentBackendGetsANewSocketAndANewJoin)
{
    backend::SessionBackend::Options options;
    options.heartbeats.mode = backend::HeartbeatPolicy::Mode::Silent;
    options.join.connectionSettings.reset();
    make(options, {{"HeartbeatPeriodInMs", "500"}, {"HeartbeatTimeoutInMs", "3000"}});
    ASSERT_TRUE(joinSession());
    // Longer bound, since the wait covers the timeout and a reconnect.
    ASSERT_TRUE(runUntil([&] { return joinedOn(2); }, 60s));

    EXPECT_TRUE(log.has("SessionController", "warning", "heartbeat timeout"));
    EXPECT_EQ(session->connections(), 2);
    auto const firstSocket = server.webSockets().all().at(0);
    EXPECT_FALSE(firstSocket->isOpen()) << "the silent socket was closed";
    std::chrono::steady_clock::time_point lastHeartbeatOnFirst{};
    for (auto const& heartbeat : arrived("Heartbeat"))
        if (heartbeat.connection == 1)
            lastHeartbeatOnFirst = heartbeat.at;
    // With a 3000 ms timeout and a 500 ms period, the last heartbeat on the first socket must come
    // at least 2500 ms after the join, one period short of the timeout.
    EXPECT_GE(lastHeartbeatOnFirst - arrived("ConnectToSession").front().at, 2500ms)
        << "the socket lived until the timeout";
    EXPECT_TRUE(client.has("connecting again"));
    // Each join gives observers one connected line.
    EXPECT_EQ(client.count("connected via ':0' user ''"), 2u);
}

TEST_F(SessionControllerAgainstTheBackend, EveryStopReasonSendsItsMessageBeforeTheClose)
{
    struct Case {
        AttendedStopReasonType reason;
        const char* message; // nullptr: none
    };
    // Reasons with nullptr send nothing before the close; both sign-out reasons send
    // LoginScreenEvent, and both reboot reasons send ReportCustomerRebooting.
    const std::vector<Case> cases = {
        {AttendedStopReasonType::Normal, "CustomerSessionEnd"},
        {AttendedStopReasonType::InitFailed, "CustomerSessionEnd"},
        {AttendedStopReasonType::RcFailed, nullptr},
        {AttendedStopReasonType::CustomerReboot, "ReportCustomerRebooting"},
        {AttendedStopReasonType::AgentRebootRequest, "ReportCustomerRebooting"},
        {AttendedStopReasonType::CustomerClose, "CustomerSessionEnd"},
        {AttendedStopReasonType::TechnicianClose, "CustomerSessionEnd"},
        {AttendedStopReasonType::RestartAsService, nullptr},
        {AttendedStopReasonType::TestSessionRestart, "CustomerSessionEnd"},
        {AttendedStopReasonType::ForcedSessionTakeover, "ForcedSessionTakeover"},
        {AttendedStopReasonType::SessionChange, nullptr},
        {AttendedStopReasonType::SignOut, "LoginScreenEvent"},
        {AttendedStopReasonType::ProcessCheckerInitiatedStop, "CustomerSessionEnd"},
        {AttendedStopReasonType::SessionTimedOut, "CustomerSessionEnd"},
        {AttendedStopReasonType::CriticalErrorSessionCanNotBeRestored, "CustomerSessionEnd"},
        {AttendedStopReasonType::StartedOnlyForCheckUpdates, "CustomerSessionEnd"},
        {AttendedStopReasonType::RDPSignedIn, nullptr},
        {AttendedStopReasonType::RDPSignedOut, "LoginScreenEvent"},
        {AttendedStopReasonType::DesktopSessionChangeRequest, nullptr},
    };
    // Each case resets the previous controller before make builds a new backend session and
    // controller, and clears what observers heard so the last entry belongs to this case.
    for (auto const& c : cases) {
        const std::string name = common::toString(c.reason);
        SCOPED_TRACE(name);
        controller.reset();
        client.heard.clear();
        make({});
        ASSERT_TRUE(joinSession());
        // Taken before the stop so the same peer's events can be read after it closes.
        auto const peer = session->peer();
        ASSERT_NE(peer, nullptr);

        controller->stopSession(c.reason);
        ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
        EXPECT_EQ(client.heard.back(), "done " + name);
        ASSERT_TRUE(peer->waitForClose().has_value());
        std::vector<std::string> expected{"ConnectToSession"};
        if (c.message != nullptr)
            expected.push_back(c.message);
        expected.push_back("close " + name);
        // The exact order proves that the stop message, when there is one, precedes the close that
        // carries the reason's name.
        EXPECT_EQ(trafficOf(*peer), expected);
    }
}

TEST_F(SessionControllerAgainstTheBackend, ADroppedSocketIsReconnectedAndTheObserversHearIt)
{
    make({});
    ASSERT_TRUE(joinSession());
    client.heard.clear();
    ASSERT_TRUE(session->drop());
    ASSERT_TRUE(runUntil([&] { return client.has("connecting again"); }));
    // Right after the reconnect is heard the controller is Connecting, not yet rejoined.
    EXPECT_EQ(controller->currentState(), State::Connecting);
    // The info line gives the reconnect count and names the reason.
    EXPECT_TRUE(log.has("SessionController", "info",
                        "session disconnected (reconnecting: 1) with reason: ReconnectNeeded"));
    // The rejoin arrives on the backend's second connection.
    ASSERT_TRUE(runUntil([&] { return joinedOn(2) && controller->currentState() == State::Connected; }, 60s));
    std::erase(client.heard, "ping settings 5000 15000"); // the backend's settings come after each join
    std::erase(client.heard, "accepted with features []");
    EXPECT_EQ(client.heard, (std::vector<std::string>{"connecting again", "connected via ':0' user ''"}));
}

TEST_F(SessionControllerAgainstTheBackend, AHostNotFoundAsksTheBackendForItsHostAndStoresTheNewAddress)
{
    backend::SessionBackend::Options options;
    // The backend's host endpoint answers with this host, from which the controller builds the new
    // WebSocket URL.
    options.backendHost = "backend-7.example";
    make(options);
    ASSERT_TRUE(joinSession());

    // The connection reports the host as not found.
    controller->onConnectionControllerDisconnected(true, common::IConnectionDelegate::DisconnectReason::HostNotFound,
                                                   "");
    ASSERT_TRUE(runUntil([&] { return sessionParams.GetWebsocketUrl() == "wss://backend-7.example/ClientApp.ashx"; }));
    // No wait is needed: the URL could only have changed after the host request reached the
    // server.
    EXPECT_TRUE(server.requests()
                    .waitFor(backend::pathIs("/api/v1/sessions/" + session->sessionId() + "/host"), 0ms)
                    .has_value());
    EXPECT_TRUE(log.has("SessionController", "info",
                        "New websocket address is used: wss://backend-7.example/ClientApp.ashx"));
}

TEST_F(SessionControllerAgainstTheBackend, StopDrainsTheQueueAndASecondStopDoesNothing)
{
    make({});
    ASSERT_TRUE(joinSession());
    auto const peer = session->peer();
    // The stop is only queued here; stop() runs the queue before returning, which the log and
    // observer checks then prove.
    controller->stopSession(AttendedStopReasonType::CustomerClose);
    EXPECT_TRUE(controller->stop());
    EXPECT_TRUE(log.has("SessionController", "info", "stop session: 'CustomerClose'")) << "the queued stop ran";
    EXPECT_TRUE(client.has("disconnecting CustomerClose"));
    // The controller has already stopped, so the second call reports false.
    EXPECT_FALSE(controller->stop());
    ASSERT_TRUE(runUntil([&] { return !peer->isOpen(); }));
}

TEST_F(SessionControllerAgainstTheBackend, ASignOutWaitsForItsStopMessageAndDuringAStopDoesNotHang)
{
    using LogonChange = common::events::LogonSessionChangeEvent::State;
    make({});
    ASSERT_TRUE(joinSession());
    auto peer = session->peer();

    // Signed out while joined: the sign-out has reached the socket when the handler returns.
    bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(LogonChange::SignedOut));
    EXPECT_TRUE(controller->isMessageSentToBackend());
    EXPECT_EQ(controller->getLogonState(), common::util::LogonState::Logon);
    // The sign-out then ends the session with reason SignOut, after LoginScreenEvent on the wire.
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
    ASSERT_TRUE(peer->waitForClose().has_value());
    EXPECT_EQ(trafficOf(*peer), (std::vector<std::string>{"ConnectToSession", "LoginScreenEvent", "close SignOut"}));

    // Signed out while another stop is under way: the handler returns at once.
    controller.reset();
    bus = std::make_unique<common::events::EventBus>(); // the last sign-out is not replayed
    client.heard.clear();
    make({});
    ASSERT_TRUE(joinSession());
    peer = session->peer();
    controller->stopSession(AttendedStopReasonType::CustomerClose);
    // Waiting for Disconnecting makes sure the sign-out arrives after the first stop has begun.
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Disconnecting; }));
    const auto before = clock->now();
    bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(LogonChange::SignedOut));
    EXPECT_LT(clock->now() - before, 6s) << "at most the wait's bound";
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
    EXPECT_EQ(client.heard.back(), "done CustomerClose") << "the first stop's reason stays";
    ASSERT_TRUE(peer->waitForClose().has_value());
    // No LoginScreenEvent appears: the second sign-out adds nothing to the wire.
    EXPECT_EQ(trafficOf(*peer),
              (std::vector<std::string>{"ConnectToSession", "CustomerSessionEnd", "close CustomerClose"}));
}

TEST_F(SessionControllerAgainstTheBackend, RebootsAreReportedToTheBackendAndStoredForTheNextRun)
{
    // This local record hides the fixture's member named machine, so the restart and opener
    // recorders write here.
    servicetest::MachineRecord machine;
    // A factory, because the reboot controller keeps a reference to *controller: it is made after
    // each make and reset before the controller it points to.
    const auto makeRebootController = [&] {
        return std::make_unique<RebootControllerLinux>(*controller, ipc, std::make_unique<common::RebootParams>(params),
                                                       common::ILogger::create("RebootController"), *bus,
                                                       std::make_unique<servicetest::RecordingRestart>(machine),
                                                       std::make_unique<servicetest::RecordingOpener>(machine));
    };

    // The technician asks for a reboot.
    make({});
    auto reboot = makeRebootController();
    ASSERT_TRUE(joinSession());
    auto peer = session->peer();
    // The technician's reboot request ends the session with AgentRebootRequest after
    // ReportCustomerRebooting, and stores Rebooted and RebootMode in params.
    ASSERT_TRUE(session->send(backend::technician::rebootRequest(0)));
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
    ASSERT_TRUE(peer->waitForClose().has_value());
    EXPECT_EQ(trafficOf(*peer), (std::vector<std::string>{"ConnectToSession", "ReportCustomerRebooting",
                                                          "close AgentRebootRequest"}));
    EXPECT_EQ(params.getValue("Rebooted", ""), "1");
    EXPECT_EQ(params.getValue("RebootMode", ""), "Normal");
    EXPECT_EQ(machine.restarts, 0) << "the machine restarts once the service has quit";

    // The customer puts the machine to sleep: the window reports it.
    reboot.reset();
    controller.reset();
    // Removed so the check below proves the second path writes it again.
    params.removeValue("Rebooted");
    bus = std::make_unique<common::events::EventBus>();
    make({});
    reboot = makeRebootController();
    ASSERT_TRUE(joinSession());
    peer = session->peer();
    // The window's sleep request arrives over IPC from the attended UI and closes the session as
    // CustomerReboot.
    ipc.deliver(common::ApplicationType::AttendedUi,
                interprocess::ipcmessages::IpcMessage(
                    interprocess::ipcmessages::RebootByUser{interprocess::ipcmessages::RebootByUser::Type::Sleep})
                    .ToString());
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
    ASSERT_TRUE(peer->waitForClose().has_value());
    EXPECT_EQ(trafficOf(*peer), (std::vector<std::string>{"ConnectToSession", "ReportCustomerRebooting",
                                                          "close CustomerReboot"}));
    EXPECT_EQ(params.getValue("Rebooted", ""), "1");
    // Reset here, before the fixture destroys the controller it refers to.
    reboot.reset();
}

} // namespace
} // namespace corvale::service
