// The agent's remote sessions end to end, in a temporary root: the session
// controller on its authenticated link to the agent backend over TLS, the
// real applet controller fetching a session's parameters from the backend,
// the hosted session building the real attended service that joins the
// technician's session, and a stand-in for the agent's application object
// joining the two. The stand-in lets the test act at moments the real object
// keeps to itself: between a start's acceptance and the hosted start, and
// when the session controller hears of a session's end. (The real object's
// session flow is in application/unattended_application_e2e_test.cpp.) The
// menu-bar process is a test client on the real interprocess transport; the
// REST client's join by PIN is the recording fake, whose reply the test gives.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_session_fakes.h"
#include "backend-agent/agent_backend.h"
#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "backend/server.h"
#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "connection/connection_controller.h"
#include "connection/websocket_connection.h"
#include "downloader/downloader.h"
#include "fixtures/console_user.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "hosted_fixtures.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/safestore/safe_store.h"
#include "session_controller_fakes.h"
#include "shared_pki.h"
#include "stand_in_application.h"
#include "unattended/applet/applet_cache.h"
#include "unattended/applet/applet_controller.h"
#include "unattended/hosted/hosted_session.h"
#include "unattended/session/session_controller.h"

namespace agenttest {
namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;
using corvale::unattended::testing::Endpoint;

// Installation id of the agent under test: it goes into agentParams, names both interprocess
// endpoints and appears in the expected rejection frames.
constexpr char kInstallation[] = "agent00063";
constexpr char kCompany[] = "company-63";
constexpr char kIssued[] = "device-63";

// Members are built in declaration order, so the temporary root and environment variables exist
// before the server, scheduler, platform and hosted session below are created, and the constructor
// body runs only after all of them.
class AgentSessionFlow : public ::testing::Test {
protected:
    AgentSessionFlow()
    {
        corvale::unattended::testing::prepareAgentRoot(root.path(), working);
        // /unattended/params/<round>: the first round's parameters fail twice
        // before they come; each names its round.
        server.routePrefix("GET", "/unattended/params/", [this](backend::Request const& request) {
            // The round is the path after the prefix, so a request for /unattended/params/pin
            // yields "pin".
            const auto round = request.path.substr(std::string("/unattended/params/").size());
            // Only requests for the round "first" are counted; the pre-increment makes requests 1
            // and 2 get a 500 and the third go through.
            if (round == "first" && ++firstRoundRequests <= 2)
                return backend::Reply::text(500, "busy");
            {
                // The same mutex that rounds() takes, since the list is written here and read by
                // the test.
                std::lock_guard lock(roundsMutex);
                // Only rounds that are actually served are recorded, in order, so rounds() lists
                // the parameter sets handed out.
                fetchedRounds.push_back(round);
            }
            // Each reply carries a "Round" field with the round name, which the tests read back
            // through hosted->sessionParams() to see which request a session was started from.
            return backend::Reply::json(
                200, corvale::unattended::testing::sessionParamsJson(session, "\"Round\": \"" + round + "\""));
        });
    }

    void SetUp() override
    {
        // The TLS server and the extra CA file both come from the shared PKI; without it nothing
        // below can connect.
        ASSERT_NE(::sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
        agent = std::make_unique<backend::AgentBackend>(server);
        agent->addCompanyToken(kCompany, kIssued);
        // A 200 ms heartbeat lets SetUp see the link's first heartbeat quickly.
        agent->scriptLink({.heartbeatPeriod = 200ms});
        // The agent's WebsiteUrl is the backend's connection address, read back below to start the
        // session controller.
        agentParams.setValue("WebsiteUrl", agent->connectionUrl(true), false);
        // The agent's interprocess server must be listening before the menu-bar endpoint connects
        // to "Unattended".
        agentIpc.controller->startServer();

        // The real applet controller goes into parts next to its fakes; parts.api is the recording
        // REST fake whose joins the tests answer.
        parts.appletController = corvale::unattended::testing::makeAppletController(*scheduler, *platform, agentParams, working);
        controller = parts.make(
            scheduler->getTaskQueue("SessionControllerUnattended"),
            std::make_unique<common::ConnectionController>(
                scheduler->getTaskQueue("ConnectionController"),
                std::make_unique<common::WebSocketConnection>(*scheduler, *platform,
                                                              common::ILogger::create("WebSocketConnection")),
                agentParams, common::ILogger::create("ConnectionController")),
            ui, *safeStore, *agentIpc.controller, agentParams,
            {.clock = nullptr, .eventBus = &bus, .desktopSession = nullptr, .timings = {}});
        application.attach(*controller, *hosted);
        controller->setDelegate(&application);
        controller->startSession(agentParams.getValue("WebsiteUrl", ""));
        // Exactly one authenticated link is expected; it is kept for sending commands and reading
        // frames.
        ASSERT_TRUE(runUntil([&] { return agent->links().size() == 1; }));
        link = agent->links().all()[0];
        // waitFor with 0 ms only checks what has already arrived, while runUntil keeps pumping
        // tasks until a Heartbeat frame is there, so each test starts on a live link.
        ASSERT_TRUE(runUntil([&] { return link->frames().waitFor(backend::frameTypeIs("Heartbeat"), 0ms).has_value(); }));
    }

    // Controller and hosted session are torn down explicitly while the scheduler and platform
    // members are still alive, and only then is the platform's proxy credentials handler cleared.
    ~AgentSessionFlow() override
    {
        controller.reset();
        hosted.reset();
        platform->setProxyCredentialsRequestedHandler(nullptr);
    }

    // Pumps the scheduler's tasks until done returns true or the timeout passes; false means the
    // condition never held.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 60s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    // Counts the ConnectToSession messages the session backend has received, one per join of the
    // attended service.
    std::size_t countJoins()
    {
        std::size_t n = 0;
        for (auto const& message : session.messages().all())
            n += message.name == "ConnectToSession" ? 1 : 0;
        return n;
    }
    // Each session adds true to the hosted UI's states when it starts and false when it ends, so
    // count sessions with the last still running leave 2 × count − 1 entries; for count 2 that is
    // true, false, true.
    bool sessionJoined(std::size_t count)
    {
        return runUntil([&] { return countJoins() >= count && hostedUi.states.size() == 2 * count - 1; });
    }
    // The technician ends the session; the application object then tells the controller.
    void technicianEnds()
    {
        session.sendEvent(backend::technician::ended(backend::technician::EndReason::TechnicianEnded));
        // The pending remote-control action is taken as the sign that the end has been handled; by
        // then the parameters file and the SessionId value must be gone.
        ASSERT_TRUE(runUntil([&] { return hosted->hasPendingRemoteControlAction(); })) << fixtures::loggedText(log);
        EXPECT_FALSE(fs::exists(paramsFile));
        EXPECT_FALSE(agentParams.hasValue("SessionId"));
        EXPECT_TRUE(hosted->runPendingRemoteControlAction());
    }
    // Plain substring match over every frame recorded on the agent link.
    std::vector<std::string> framesWith(std::string const& text)
    {
        std::vector<std::string> found;
        for (auto const& frame : link->frames().all())
            if (frame.data.find(text) != std::string::npos)
                found.push_back(frame.data);
        return found;
    }
    std::vector<std::string> rounds()
    {
        std::lock_guard lock(roundsMutex);
        return fetchedRounds;
    }
    // forced is pasted raw after the closing quote of GetParamsUrl, so it must begin with a comma:
    // R"(,"Forced":"1")" gives …/params/forced","Forced":"1"}, and an empty string leaves the
    // field out.
    std::string downloadApplet(std::string const& round, std::string const& forced)
    {
        return R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":")" +
               server.tlsUrl("/unattended/params/" + round) + "\"" + forced + "}";
    }
    // Plays the menu-bar process: an "UnattendedUi" endpoint connecting to the agent's
    // "Unattended" service; the wait ends once it records a connection.
    void connectTheMenuBar()
    {
        menuBar = std::make_unique<Endpoint>(*platform, *scheduler, "UnattendedUi", kInstallation);
        menuBar->controller->connectToService("Unattended");
        ASSERT_TRUE(runUntil([&] { return !menuBar->connected.empty(); }));
    }
    // The join request reaches the session controller over the real transport; the controller's
    // call to the REST fake is then recorded in parts.api->joins, where the test answers it.
    void joinFromTheMenuBar(std::string const& pin)
    {
        ipc::CustomerJoinSessionRequest join;
        join.pinCode = pin;
        menuBar->controller->send(ApplicationType::Unattended, ipc::IpcMessage(join).ToString());
    }
    // Only GetParamsUrl is set, pointing at the TLS route for the given round.
    corvale::unattended::h7mcommands::DownloadApplet pinReply(std::string const& round)
    {
        corvale::unattended::h7mcommands::DownloadApplet reply;
        reply.GetParamsUrl = server.tlsUrl("/unattended/params/" + round);
        return reply;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    // Empty when there is no shared PKI, a case SetUp stops at once.
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", ::sharedPki() ? ::sharedPki()->caFile.string() : ""};
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", (root / "launchctl.record").string()};
    const fs::path working = root / "Applications";
    // The downloaded session parameters are written here; the tests check that the file is gone
    // after each end.
    const fs::path paramsFile = working / "params.json";
    fixtures::LogCapture log;

    backend::Server server{{.tls = ::sharedPki() ? std::optional(::sharedPki()->server) : std::nullopt}};
    backend::SessionBackend session{server};
    std::unique_ptr<backend::AgentBackend> agent;
    std::shared_ptr<backend::AgentLink> link;
    // Atomic because the server's route handler increments it.
    std::atomic<int> firstRoundRequests{0};
    std::mutex roundsMutex;
    std::vector<std::string> fetchedRounds;

    common::events::EventBus bus;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = nullptr, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(), .eventBus = &bus});
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    // ReadWrite so the session flow can set SessionId and remove it again at the end.
    MapLayer agentParams{common::IParams::AccessLevel::ReadWrite,
                         {{"CompanyToken", kCompany},
                          {"InstallationId", kInstallation},
                          {"GroupId", "group-63"},
                          {"HostName", "ann-desk"},
                          {"Uuid", "uuid-63"},
                          {"ThingName", "thing-63"},
                          {"HeartbeatPeriodInMs", "2000"},
                          {"HeartbeatTimeoutInMs", "600000"}, // a loaded machine's stall is no lost link
                          {"BaseUrl", "https://backend.example"},
                          {"CompanyId", "acme"},
                          {"ApplicationType", "4"}}};
    MapLayer safeLayer{common::IParams::AccessLevel::ReadWrite};
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(safeLayer, {'h'}, {'s'});
    // The agent's side of the interprocess transport, under the service name the menu bar connects
    // to.
    Endpoint agentIpc{*platform, *scheduler, "Unattended", kInstallation};
    std::unique_ptr<Endpoint> menuBar;
    std::shared_ptr<FakeUserInterfaceController> ui = std::make_shared<FakeUserInterfaceController>();
    corvale::unattended::testing::RecordingUi hostedUi;
    corvale::unattended::testing::RecordingLogManager logManager;
    StandInApplication application;
    AgentSessionParts parts;
    std::unique_ptr<corvale::unattended::HostedSession> hosted = corvale::unattended::testing::makeHostedSession(
        kInstallation, *scheduler, *platform, agentParams, hostedUi, logManager, working, bus, application);
    std::unique_ptr<corvale::unattended::SessionController> controller;
};

TEST_F(AgentSessionFlow, ASecondRequestWaitsForTheSessionsEndOrTakesItOver)
{
    // Idle, a join by PIN starts a session. Its reply to a second join comes
    // after the download, before the start: refused, the parameters stay.
    connectTheMenuBar();
    joinFromTheMenuBar("123456");
    ASSERT_TRUE(runUntil([&] { return parts.api->joins.size() == 1; }));
    joinFromTheMenuBar("654321");
    ASSERT_TRUE(runUntil([&] { return parts.api->joins.size() == 2; }));
    // Runs once, clearing itself first, between the first start's acceptance and the hosted start;
    // answering the second join there makes its reply arrive while a session counts as running, so
    // it is refused.
    application.afterStart = [&] {
        application.afterStart = nullptr;
        parts.api->joins[1].handler(true, pinReply("late"));
    };
    // The first join's reply starts the session with the "pin" round.
    parts.api->joins[0].handler(true, pinReply("pin"));
    ASSERT_TRUE(sessionJoined(1)) << fixtures::loggedText(log);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "Join by PIN refused: another session is running."));
    EXPECT_EQ(hosted->sessionParams()->getValue("Round", {}), "pin");
    // The refused "late" round was never fetched.
    EXPECT_EQ(rounds(), std::vector<std::string>{"pin"});

    // Not forced ("0", not a number, absent): each is rejected with both ids,
    // and the last one starts once the session has ended.
    for (std::string const forced : {R"(,"Forced":"0")", R"(,"Forced":"abc")", ""})
        link->sendCommand(downloadApplet("rejected", forced));
    // "last" is also rejected while the session runs, making four rejection frames, but it is the
    // one started after the end.
    link->sendCommand(downloadApplet("last", ""));
    const std::string rejection = "RejectedConnectionRequestOtherSessionIsInProgress InstallationId: " +
                                  std::string(kInstallation) + " Ongoing sessionId: " + session.sessionId();
    ASSERT_TRUE(runUntil([&] { return framesWith(rejection).size() == 4; })) << fixtures::loggedText(log);
    // No stop is requested for unforced commands.
    EXPECT_TRUE(application.stops.empty());
    technicianEnds();
    // The second join comes from "last", fetched only after the technician's end.
    ASSERT_TRUE(sessionJoined(2)) << fixtures::loggedText(log);
    EXPECT_EQ(hosted->sessionParams()->getValue("Round", {}), "last");

    // Forced: the running session is stopped, and the new parameters fetched after its end.
    link->sendCommand(downloadApplet("forced", R"(,"Forced":"1")"));
    // The forced command stops the running session with ForcedSessionTakeover as the only stop
    // reason.
    ASSERT_TRUE(runUntil([&] { return !application.stops.empty(); }));
    EXPECT_EQ(application.stops, std::vector<common::UnattendedStopReasonType>{
                                     common::UnattendedStopReasonType::ForcedSessionTakeover});
    ASSERT_TRUE(runUntil([&] { return hosted->hasPendingRemoteControlAction(); })) << fixtures::loggedText(log);
    // At the end of the stopped session "forced" has not been fetched yet; it is fetched only
    // after the pending action runs.
    EXPECT_EQ(rounds(), (std::vector<std::string>{"pin", "last"}));
    EXPECT_TRUE(hosted->runPendingRemoteControlAction());
    ASSERT_TRUE(sessionJoined(3)) << fixtures::loggedText(log);
    EXPECT_EQ(hosted->sessionParams()->getValue("Round", {}), "forced");
    EXPECT_EQ(rounds(), (std::vector<std::string>{"pin", "last", "forced"}));
    // Three starts report inSession true; only two sessions have ended, since the third is still
    // running.
    EXPECT_EQ(framesWith(R"({"inSession":true})").size(), 3u);
    EXPECT_EQ(framesWith(R"({"inSession":false})").size(), 2u);
}

TEST_F(AgentSessionFlow, ParametersFromAPlainHttpAddressAreRefusedAsAFailedDownloadOnEveryRoad)
{
    // Both roads to a session's parameters, each naming a plain http address:
    // nothing is fetched, nothing written, no session joined, and the next
    // request is not held up.
    connectTheMenuBar();
    // One way of handing the session controller a parameters address, with a name for the trace.
    struct Road {
        std::string name;
        std::function<void(std::string const& paramsUrl)> ask;
    };
    const Road roads[] = {
        {"the backend's DownloadApplet",
         [&](std::string const& paramsUrl) {
             // The same command downloadApplet builds, but with any address and no Forced field.
             link->sendCommand(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":")" + paramsUrl + "\"}");
         }},
        {"the reply to a join by PIN",
         [&](std::string const& paramsUrl) {
             // Remembers the join count so the wait below sees this road's own join.
             const auto asked = parts.api->joins.size();
             joinFromTheMenuBar("123456");
             ASSERT_TRUE(runUntil([&] { return parts.api->joins.size() == asked + 1; }));
             corvale::unattended::h7mcommands::DownloadApplet reply;
             reply.GetParamsUrl = paramsUrl;
             parts.api->joins.back().handler(true, reply);
         }},
    };
    for (auto const& road : roads) {
        SCOPED_TRACE(road.name);
        // server.url gives the plain http address of the route, unlike tlsUrl.
        const auto plain = server.url("/unattended/params/plain");
        // Counts earlier starts so the wait below sees only this road's start.
        const auto startsBefore = application.starts.size();
        // Clears the capture so the refusal found is this road's.
        log.clear();
        road.ask(plain);
        ASSERT_TRUE(runUntil([&] {
            return log.has("AppletCache", "error",
                           "Refused the session params from '" + plain + "': not an https address");
        })) << fixtures::loggedText(log);
        // The refusal ends as a failed download does: the start finds no parameters.
        ASSERT_TRUE(runUntil([&] { return application.starts.size() == startsBefore + 1; })) << fixtures::loggedText(log);
        // The start that follows the refusal reports failure.
        EXPECT_FALSE(application.starts.back());
        EXPECT_FALSE(fs::exists(paramsFile));
        // Across both roads the attended service never joins.
        EXPECT_EQ(countJoins(), 0u);
    }
    // The route handler was never reached, so no round was recorded.
    EXPECT_TRUE(rounds().empty());

    // A valid TLS request still starts a session after the two refusals.
    link->sendCommand(downloadApplet("tls", ""));
    ASSERT_TRUE(sessionJoined(1)) << fixtures::loggedText(log);
    EXPECT_EQ(rounds(), std::vector<std::string>{"tls"});
}

} // namespace
} // namespace agenttest
