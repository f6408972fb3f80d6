// The agent as launchd runs it: registered by the installer's "-regsvc"
// start through the launchd stand-in, the daemon runs as root, registers its
// companions as the console user's launch agents, holds its link to the
// agent backend over TLS, shrugs off SIGTERM and SIGPIPE, and ends as the
// backend or its peers tell it.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <ostream>

#include "agent_daemon_fixture.h"
#include "agent_peer_process.h"
#include "archive_fixtures.h"
#include "osapi/notification_hub.h"
#include "osapi/system_root.h"
#include "backend-session/applet_messages.h"
#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "xvfb/picture_file.h"
#include "xvfb/window_parts.h"
#include "xvfb/x_client.h"

namespace agenttest {
namespace {

// Opens the menu-bar process's menu as a user does: a click on its status
// item, the small window at the top right; true once the menu shows below
// it on the bare (black) screen.
bool openStatusMenu(fixtures::XClient& customer)
{
    const auto screenWidth = static_cast<int>(customer.screenSize().first);
    std::optional<fixtures::XClient::TopLevel> item;
    const bool found = fixtures::eventually(
        [&] {
            for (auto const& window : customer.topLevels())
                if (window.y < 80 && window.x + static_cast<int>(window.width) + 80 > screenWidth)
                    item = window;
            return item.has_value();
        },
        60s);
    if (!found)
        return false;
    customer.movePointer(item->x + static_cast<int>(item->width / 2), item->y + static_cast<int>(item->height / 2));
    customer.click();
    const int stripX = std::max(0, item->x - 100);
    const int stripY = item->y + static_cast<int>(item->height) + 5;
    const auto stripWidth = static_cast<unsigned>(std::min(screenWidth - stripX, 100 + static_cast<int>(item->width)));
    return fixtures::eventually(
        [&] {
            const auto strip = customer.read(stripX, stripY, stripWidth, 20);
            for (std::size_t i = 0; i + 3 < strip.size(); i += 4)
                if (strip[i] != 0 || strip[i + 1] != 0 || strip[i + 2] != 0)
                    return true;
            return false;
        },
        60s);
}

// The dialog the menu-bar process shows, once it is there.
std::optional<fixtures::XClient::TopLevel> dialogOf(fixtures::XClient& customer)
{
    std::optional<fixtures::XClient::TopLevel> dialog;
    fixtures::eventually(
        [&] {
            for (auto const& window : customer.topLevels())
                if (window.width > 200 && window.height > 80)
                    dialog = window;
            return dialog.has_value();
        },
        60s);
    return dialog;
}

TEST_F(AgentDaemonTest, TheDaemonRunsItsCompanionsAndItsLink)
{
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    const pid_t daemon = daemonPid();
    EXPECT_EQ(ownerOf(daemon), 0u);
    // The link is TLS, opened with the company token.
    EXPECT_TRUE(holds(first->opening().request.target, "/UnattendedConnection.ashx"));
    EXPECT_EQ(first->opening().tokenValue, kDaemonCompanyToken);
    EXPECT_TRUE(first->frames().waitFor(backend::frameTypeIs("Heartbeat"), 60s)) << daemonLog();

    // Both companions are the console user's launch agents, with their exact
    // labels, programs, arguments and session types.
    const auto menuBar = consoleDomain() + "/" + kMenuBarLabel;
    const auto remoteControl = consoleDomain() + "/" + kRemoteControlLabel;
    ASSERT_TRUE(fixtures::eventually([&] { return job(menuBar) && job(remoteControl); }, 60s))
        << daemonLog() << fixtures::readFile(launchd::runnerFiles().log);
    const auto ui = agentJobFile(kMenuBarLabel);
    ASSERT_FALSE(ui.arguments.empty());
    EXPECT_EQ(ui.arguments.front(), (bundle.macos / "BrivantRemoteSupportUnattended").string());
    EXPECT_EQ(ui.workingDirectory, bundle.macos.string());
    EXPECT_EQ(ui.sessionTypes, std::vector<std::string>{"Aqua"});
    const auto uiArguments = std::vector<std::string>(ui.arguments.begin() + 1, ui.arguments.end());
    for (auto const& [key, value] : std::map<std::string, std::string>{{"-CompanyId", kDaemonCompany},
                                                                        {"-ApplicationType", "4"}}) {
        const auto at = std::find(uiArguments.begin(), uiArguments.end(), key);
        ASSERT_NE(at, uiArguments.end()) << key;
        ASSERT_NE(at + 1, uiArguments.end()) << key;
        EXPECT_EQ(*(at + 1), value) << key;
    }
    EXPECT_EQ(std::find(uiArguments.begin(), uiArguments.end(), "-Offline"), uiArguments.end());
    const auto rc = agentJobFile(kRemoteControlLabel);
    ASSERT_FALSE(rc.arguments.empty());
    EXPECT_EQ(rc.arguments.front(), (bundle.macos / "HelmoraRemoteControl").string());
    EXPECT_EQ(rc.sessionTypes, (std::vector<std::string>{"Aqua", "LoginWindow"}));

    // The menu-bar process runs as the console user and reaches the agent.
    pid_t menuBarPid = 0;
    ASSERT_TRUE(fixtures::eventually([&] { return (menuBarPid = runningPid(menuBar)) > 0; }, 60s));
    EXPECT_EQ(ownerOf(menuBarPid), bundle.prepared.console.account.uid);
    EXPECT_TRUE(menuBarConnected()) << menuBarLog();
    // The agent runs the real network checker; its results reach the menu-bar process.
    for (const char* test : {"NetworkDiagnosticTestResult[zscaler", "NetworkDiagnosticTestResult[lodebin"})
        EXPECT_TRUE(fixtures::eventually([&] { return holds(menuBarLog(), test); }, 90s)) << test << "\n" << menuBarLog();
    // The About window, the menu's last entry but one, shows them: its picture.
    fixtures::XClient customer(xserver.display());
    ASSERT_TRUE(openStatusMenu(customer)) << menuBarLog();
    for (int up = 0; up < 2; ++up) {
        customer.fakeKey("UP", true);
        customer.fakeKey("UP", false);
    }
    customer.typeText("\n");
    const auto about = dialogOf(customer);
    ASSERT_TRUE(about) << menuBarLog();
    // Its picture once it is drawn: the window is mapped before it paints,
    // and its "Close" button is the last thing it draws.
    std::vector<std::uint8_t> aboutPixels;
    EXPECT_TRUE(fixtures::eventually(
        [&] {
            aboutPixels = customer.read(about->x, about->y, about->width, about->height);
            return fixtures::bottomButtons({aboutPixels, about->width, about->height}).size() == 1;
        },
        30s));
    fs::create_directories(HELMORA_BINARY_DIR "/screenshots");
    EXPECT_TRUE(fixtures::writeBgraPng(HELMORA_BINARY_DIR "/screenshots/agent_about_window.png", aboutPixels,
                                       about->width, about->height));

    // launchd's SIGTERM and a broken pipe's SIGPIPE leave it running and linked.
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    ASSERT_EQ(::kill(daemon, SIGPIPE), 0);
    EXPECT_TRUE(twoMoreHeartbeats(*first));
    EXPECT_TRUE(fixtures::isRunning(daemon));
    EXPECT_EQ(daemonPid(), daemon);
    EXPECT_TRUE(first->isOpen());
}

// The backend's uninstall removes the daemon, both companions and the
// bundle and clears the safe store; the menu-bar process is not asked to
// quit (its job goes instead). It all happens although the job runner kills
// the daemon after its time-out once the daemon's own bootout reaches it.
TEST_F(AgentDaemonTest, UninstallYourselfOverTheLinkRemovesTheAgent)
{
    const auto first =
        installAndConnect({"-Salt", kDaemonSalt, "-Encrypted", encryptedStore({{"AutoLogonPassword", "kept-secret"}})});
    ASSERT_TRUE(first) << daemonLog();
    {
        auto before = agentParameters();
        ASSERT_EQ(safeStoreOver(*before)->getValue("AutoLogonPassword", {}), "kept-secret");
    }
    const auto menuBar = consoleDomain() + "/" + kMenuBarLabel;
    ASSERT_TRUE(menuBarConnected()) << menuBarLog();
    const pid_t daemon = daemonPid();
    const pid_t menuBarPid = runningPid(menuBar);

    first->sendCommand(R"({"Type":"UninstallYourself"})");
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(daemon); }, 90s)) << daemonLog();
    EXPECT_TRUE(fixtures::eventually([&] { return jobs().empty(); }, 90s));
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(menuBarPid); }, 60s));
    EXPECT_FALSE(fs::exists(root / "Library/LaunchDaemons" / (kDaemonLabel + ".plist")));
    EXPECT_FALSE(fs::exists(root / "Library/LaunchAgents" / (kMenuBarLabel + ".plist")));
    EXPECT_FALSE(fs::exists(root / "Library/LaunchAgents" / (kRemoteControlLabel + ".plist")));
    EXPECT_FALSE(fs::exists(bundle.bundle)) << daemonLog();
    auto after = agentParameters();
    EXPECT_TRUE(safeStoreOver(*after)->getKeys().empty());
    EXPECT_FALSE(holds(menuBarLog(), "OnQuitRequest()")) << menuBarLog();
}

// A root service's QuitRequest ends the agent with 0 and tells the menu-bar
// process; nothing is removed.
TEST_F(AgentDaemonTest, ARootServicesQuitRequestEndsTheAgentAndRemovesNothing)
{
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    ASSERT_TRUE(menuBarConnected()) << menuBarLog();
    const pid_t daemon = daemonPid();

    AgentPeer service(*platform, *scheduler, "Attended", installationId());
    ASSERT_TRUE(runUntil([&] { return service.connected; }));
    service.send(interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::QuitRequest{true, false}));
    const auto runnerLog = [] { return fixtures::readFile(launchd::runnerFiles().log); };
    const auto ended = "system/" + kDaemonLabel + " (process " + std::to_string(daemon) + ") ";
    ASSERT_TRUE(fixtures::eventually([&] { return holds(runnerLog(), ended); }, 60s)) << daemonLog();
    EXPECT_TRUE(holds(runnerLog(), ended + "exited with status 0")) << runnerLog();
    EXPECT_TRUE(fixtures::eventually([&] { return holds(menuBarLog(), "OnQuitRequest()"); }, 60s)) << menuBarLog();
    EXPECT_TRUE(fs::exists(root / "Library/LaunchDaemons" / (kDaemonLabel + ".plist")));
    EXPECT_TRUE(fs::exists(root / "Library/LaunchAgents" / (kMenuBarLabel + ".plist")));
    EXPECT_TRUE(fs::exists(root / "Library/LaunchAgents" / (kRemoteControlLabel + ".plist")));
    EXPECT_TRUE(fs::exists(bundle.daemon));
    EXPECT_FALSE(installationId().empty());
}

// Offline the agent serves its peers as "CustomerAttendedApp" and opens no
// link; its menu-bar process keeps its label, takes the offline role's
// arguments and finds the agent under that name.
TEST_F(AgentDaemonTest, OfflineTheAgentServesAsTheCustomerAttendedAppWithoutALink)
{
    ASSERT_EQ(install({"-Offline", "1"}), 0) << fixtures::readFile(root / "installer.out");
    ASSERT_TRUE(fixtures::eventually([&] { return daemonPid() > 0; }, 60s)) << daemonLog();
    ASSERT_TRUE(fixtures::eventually([&] { return holds(menuBarLog(), "IPC Connected: 'CustomerAttendedApp'"); }, 60s))
        << menuBarLog() << daemonLog();

    const auto id = installationId();
    EXPECT_TRUE(fs::exists(interprocess::getSocketString("CustomerAttendedApp", id)));
    EXPECT_FALSE(fs::exists(interprocess::getSocketString("Unattended", id)));
    const auto ui = agentJobFile(kMenuBarLabel);
    const auto offline = std::find(ui.arguments.begin(), ui.arguments.end(), "-Offline");
    ASSERT_NE(offline, ui.arguments.end());
    ASSERT_NE(offline + 1, ui.arguments.end());
    EXPECT_EQ(*(offline + 1), "1");
    EXPECT_TRUE(agent->openings().all().empty());
    EXPECT_TRUE(fixtures::isRunning(daemonPid()));
}

// The customer uninstalls the agent from the menu-bar process's menu, as a
// user does on the screen: the status item's menu, its last entry, "Yes" on
// the question. The agent tells the backend and removes itself with both
// companions' jobs.
TEST_F(AgentDaemonTest, UninstallFromTheMenuEndsTheAgentAndRemovesBothJobs)
{
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    ASSERT_TRUE(menuBarConnected()) << menuBarLog();
    const pid_t daemon = daemonPid();

    fixtures::XClient customer(xserver.display());
    ASSERT_TRUE(openStatusMenu(customer)) << menuBarLog();
    // Up from nothing chosen is the menu's last entry.
    customer.fakeKey("UP", true);
    customer.fakeKey("UP", false);
    customer.typeText("\n");
    const auto question = dialogOf(customer);
    ASSERT_TRUE(question) << menuBarLog();
    std::vector<fixtures::Area> buttons;
    ASSERT_TRUE(fixtures::eventually(
        [&] {
            const auto pixels = customer.read(question->x, question->y, question->width, question->height);
            buttons = fixtures::bottomButtons({pixels, question->width, question->height});
            return buttons.size() == 2;
        },
        30s));
    customer.movePointer(question->x + buttons.back().centreX(), question->y + buttons.back().centreY());
    customer.click();

    EXPECT_TRUE(first->frames().waitFor(backend::frameTypeIs("UninstallRequested"), 60s)) << daemonLog();
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(daemon); }, 90s)) << daemonLog();
    EXPECT_TRUE(fixtures::eventually([&] { return jobs().empty(); }, 90s));
    EXPECT_FALSE(fs::exists(root / "Library/LaunchDaemons" / (kDaemonLabel + ".plist")));
    EXPECT_FALSE(fs::exists(root / "Library/LaunchAgents" / (kMenuBarLabel + ".plist")));
    EXPECT_FALSE(fs::exists(root / "Library/LaunchAgents" / (kRemoteControlLabel + ".plist")));
    EXPECT_FALSE(fs::exists(bundle.bundle));
}

// Offline, the customer joins a technician's session from the menu-bar
// process: the menu's join entry, the nine-digit PIN typed into its dialog.
// The PIN reaches the backend, and the session the agent hosts joins the
// technician's session, its window registered under a job of its own.
TEST_F(AgentDaemonTest, APinTypedInTheMenuBarsDialogJoinsAHostedSession)
{
    backend::SessionBackend::Options options;
    options.pinCode = "123456789";
    backend::SessionBackend session(server, options);
    ASSERT_EQ(install({"-Offline", "1", "-BaseUrl", session.websiteUrl(true)}), 0)
        << fixtures::readFile(root / "installer.out");
    ASSERT_TRUE(fixtures::eventually([&] { return daemonPid() > 0; }, 60s)) << daemonLog();
    ASSERT_TRUE(fixtures::eventually([&] { return holds(menuBarLog(), "IPC Connected: 'CustomerAttendedApp'"); }, 60s))
        << menuBarLog() << daemonLog();
    const pid_t menuBarPid = runningPid(consoleDomain() + "/" + kMenuBarLabel);

    fixtures::XClient customer(xserver.display());
    ASSERT_TRUE(openStatusMenu(customer)) << menuBarLog();
    // Down from nothing chosen is the first entry: joining a session.
    customer.fakeKey("DOWN", true);
    customer.fakeKey("DOWN", false);
    customer.typeText("\n");
    const auto dialog = dialogOf(customer);
    ASSERT_TRUE(dialog) << menuBarLog();
    std::optional<fixtures::Area> field;
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(fixtures::eventually(
        [&] {
            pixels = customer.read(dialog->x, dialog->y, dialog->width, dialog->height);
            field = fixtures::lowestWhiteField({pixels, dialog->width, dialog->height}, dialog->width / 2);
            return field.has_value();
        },
        30s));
    customer.movePointer(dialog->x + field->centreX(), dialog->y + field->centreY());
    customer.click();
    customer.typeText("123456789");
    // Once the PIN shows in the field: "OK", the left of the dialog's buttons.
    std::vector<fixtures::Area> buttons;
    ASSERT_TRUE(fixtures::eventually(
        [&] {
            pixels = customer.read(dialog->x, dialog->y, dialog->width, dialog->height);
            const fixtures::Picture picture{pixels, dialog->width, dialog->height};
            bool typed = false;
            for (int x = field->x + 4; x < field->x + static_cast<int>(field->width) / 2 && !typed; ++x)
                typed = (picture.at(static_cast<unsigned>(x), static_cast<unsigned>(field->centreY())) & 0xff) < 0x60;
            buttons = fixtures::bottomButtons(picture);
            return typed && buttons.size() == 2;
        },
        30s));
    fs::create_directories(HELMORA_BINARY_DIR "/screenshots");
    fixtures::writeBgraPng(HELMORA_BINARY_DIR "/screenshots/agent_menu_bar_join_dialog.png", pixels, dialog->width,
                           dialog->height);
    customer.movePointer(dialog->x + buttons.front().centreX(), dialog->y + buttons.front().centreY());
    customer.click();

    // The PIN reaches the backend; the hosted service joins the session.
    EXPECT_TRUE(session.messages().waitFor(backend::named("ConnectToSession"), 90s)) << daemonLog() << menuBarLog();
    const auto hostedWindow = consoleDomain() + "/com.brivant.remotesupport.agent.AttendedUi.123456";
    EXPECT_TRUE(fixtures::eventually([&] { return job(hostedWindow).has_value(); }, 60s)) << daemonLog();

    // The technician's command reaches the agent's real remote-control
    // process through the hosted service and the agent, and its answer comes back.
    session.sendEvent(backend::technician::pickedUp("Ann"));
    session.send(backend::technician::toggleWallpaper(false));
    EXPECT_TRUE(session.messages().waitFor(backend::named("ToggleWallpaperResult"), 60s))
        << daemonLog() << logOf("HelmoraRemoteControl");
    EXPECT_TRUE(agent->openings().all().empty()) << "offline: no link";
    // The menu-bar process lives on once its dialog has closed.
    EXPECT_EQ(runningPid(consoleDomain() + "/" + kMenuBarLabel), menuBarPid);
    EXPECT_FALSE(holds(menuBarLog(), "quit requested")) << menuBarLog();
}

// The backend orders an update over the link: the agent downloads the new
// version's signed bundle, puts it in place of its own and ends for the
// update; launchd starts the daemon again, now from the new bundle, which
// links again.
TEST_F(AgentDaemonTest, AnUpdateOrderedOverTheLinkEndsWithTheNewBundleRunning)
{
    // launchd starts a job that ended again a second later.
    fixtures::ScopedEnv throttle{"HELMORA_LAUNCHD_THROTTLE_MS", "1000"};
    const pid_t daemon = orderUpdateOverTheLink("5.99.0.1");
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(daemon); }, 120s)) << daemonLog();
    EXPECT_TRUE(fixtures::eventually(
        [&] { return fs::exists(bundle.bundle / "Contents/version"); }, 60s))
        << daemonLog();
    EXPECT_EQ(fixtures::readFile(bundle.bundle / "Contents/version"), "5.99.0.1\n");
    pid_t again = 0;
    EXPECT_TRUE(fixtures::eventually([&] { return (again = daemonPid()) > 0 && again != daemon; }, 60s))
        << fixtures::readFile(launchd::runnerFiles().log);
    EXPECT_TRUE(link(1)) << daemonLog();
}

// The customer's session ends while the agent hosts a technician's session:
// the power-off notice reaches the menu-bar process, which tells the agent.
// A shutdown stops the hosted service as the customer's reboot, a logout as
// a sign-out; either way the agent ends with 0 and no new service starts.
struct SessionEnd {
    osapi::PowerOffReason reason;
    std::string told; // what the technician's backend hears
};

class AgentStopsInASession : public AgentDaemonTest, public ::testing::WithParamInterface<SessionEnd> {};

TEST_P(AgentStopsInASession, TheHostedServiceIsStoppedForTheReasonAndNotStartedAgain)
{
    // The notification hub's folder, which the menu-bar process follows from its start.
    const auto hubFolder = osapi::systemPath(osapi::kNotificationHubFolder);
    fs::create_directories(hubFolder);
    fs::permissions(hubFolder, fs::perms::all | fs::perms::sticky_bit);
    backend::SessionBackend session(server);
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    ASSERT_TRUE(menuBarConnected()) << menuBarLog();
    const pid_t daemon = daemonPid();

    first->sendCommand(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":")" + session.websiteUrl(true) +
                       "/api/v1/Sessions/" + session.pinCode() + R"(/applet-params"})");
    ASSERT_TRUE(session.messages().waitFor(backend::named("ConnectToSession"), 90s)) << daemonLog();

    ASSERT_TRUE(osapi::createNotificationHub()->post(
        {osapi::kPowerOffNotice, static_cast<std::uint64_t>(GetParam().reason), 0}));
    EXPECT_TRUE(session.messages().waitFor(backend::named(GetParam().told), 60s)) << daemonLog();
    const auto runnerLog = [] { return fixtures::readFile(launchd::runnerFiles().log); };
    const auto ended = "system/" + kDaemonLabel + " (process " + std::to_string(daemon) + ") ";
    ASSERT_TRUE(fixtures::eventually([&] { return holds(runnerLog(), ended); }, 90s)) << daemonLog();
    EXPECT_TRUE(holds(runnerLog(), ended + "exited with status 0")) << runnerLog();
    std::size_t joins = 0;
    for (auto const& message : session.messages().all())
        joins += message.name == "ConnectToSession" ? 1 : 0;
    EXPECT_EQ(joins, 1u) << daemonLog();
}

INSTANTIATE_TEST_SUITE_P(PowerOff, AgentStopsInASession,
                         ::testing::Values(SessionEnd{osapi::PowerOffReason::Shutdown, "ReportCustomerRebooting"},
                                           SessionEnd{osapi::PowerOffReason::Logout, "LoginScreenEvent"}),
                         [](auto const& info) {
                             return info.param.reason == osapi::PowerOffReason::Shutdown ? std::string("Shutdown")
                                                                                         : std::string("Logout");
                         });

// The menu-bar process dies and launchd brings it back after its throttle:
// back within the agent's 5 s, its job stays as it is; away longer, the agent
// registers it again (which starts it at once). How long it was away is read
// from the two processes' logs: on a loaded machine a quick throttle can still
// leave it away longer than the wait, and then it must be registered again.
struct MenuBarAway {
    const char* name;
    const char* throttleMs;     // launchd's pause before it starts the job again
    std::size_t registrations; // 0: as long as it was away says
};

void PrintTo(MenuBarAway const& away, std::ostream* out)
{
    *out << away.name;
}

class MenuBarAwayFromTheAgent : public AgentDaemonTest, public ::testing::WithParamInterface<MenuBarAway> {
protected:
    static std::size_t count(std::string const& text, std::string const& part)
    {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // When the `nth` line (from 1) holding `part` was written: each line
    // starts "[YYYY-mm-dd HH:MM:SS.mmm]" in local time.
    static std::optional<std::chrono::milliseconds> writtenAt(std::string const& log, std::string const& part,
                                                              std::size_t nth)
    {
        std::size_t at = std::string::npos;
        for (std::size_t i = 0; i < nth; ++i)
            if ((at = log.find(part, at == std::string::npos ? 0 : at + 1)) == std::string::npos)
                return std::nullopt;
        const auto lineStart = log.rfind('\n', at);
        std::tm parts{};
        int millis = 0;
        const char* line = log.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1);
        if (std::sscanf(line, "[%d-%d-%d %d:%d:%d.%d]", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                        &parts.tm_min, &parts.tm_sec, &millis) != 7)
            return std::nullopt;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        parts.tm_isdst = -1;
        return std::chrono::seconds(std::mktime(&parts)) + std::chrono::milliseconds(millis);
    }
};

TEST_P(MenuBarAwayFromTheAgent, IsRegisteredAgainOnlyAfterTheAgentsWait)
{
    fixtures::ScopedEnv throttle{"HELMORA_LAUNCHD_THROTTLE_MS", GetParam().throttleMs};
    const std::string registered = "Agent UnattendedUi.123456 registered";
    const std::string connected = "IPC Connected: 'Unattended'";
    const std::string disconnected = "Ipc client disconnected: UnattendedUi";
    ASSERT_TRUE(installAndConnect()) << daemonLog();
    const auto menuBar = consoleDomain() + "/" + kMenuBarLabel;
    ASSERT_TRUE(fixtures::eventually([&] { return count(menuBarLog(), connected) == 1 && runningPid(menuBar) > 0; }, 60s))
        << menuBarLog();
    ASSERT_EQ(count(daemonLog(), registered), 1u);

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(runningPid(menuBar), SIGKILL), 0);
    ASSERT_TRUE(fixtures::eventually([&] { return count(menuBarLog(), connected) == 2; }, 60s)) << menuBarLog();
    // What the agent does with its 5 s wait is done 2 s after it.
    fixtures::eventually([&] { return std::chrono::steady_clock::now() - killed > 7s; }, 30s);
    const auto left = writtenAt(daemonLog(), disconnected, 1);
    const auto back = writtenAt(menuBarLog(), connected, 2);
    ASSERT_TRUE(left && back) << daemonLog() << menuBarLog();
    const auto away = *back - *left;
    const auto registrations = count(daemonLog(), registered);
    if (GetParam().registrations > 0) {
        EXPECT_EQ(registrations, GetParam().registrations) << "away " << away.count() << " ms\n" << daemonLog();
    } else if (away < 4500ms) {
        EXPECT_EQ(registrations, 1u) << "away " << away.count() << " ms\n" << daemonLog();
    } else if (away > 5500ms) {
        EXPECT_EQ(registrations, 2u) << "away " << away.count() << " ms\n" << daemonLog();
    } // within half a second of the wait either is right: each line is written a little after what it tells
    EXPECT_GT(runningPid(menuBar), 0);
}

INSTANTIATE_TEST_SUITE_P(Launchd, MenuBarAwayFromTheAgent,
                         ::testing::Values(MenuBarAway{"BackSooner", "500", 0}, MenuBarAway{"AwayLonger", "30000", 2}),
                         [](auto const& info) { return std::string(info.param.name); });

// The running daemon closes peers that name a role their user may not take,
// unheard, and serves on: its real menu-bar process stays connected.
TEST_F(AgentDaemonTest, PeersOfTheWrongUserAreClosedAndTheAgentServesOn)
{
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    const pid_t daemon = daemonPid();
    ASSERT_TRUE(menuBarConnected()) << menuBarLog();
    const uid_t console = bundle.prepared.console.account.uid;
    const uid_t another = 1; // "daemon": neither root nor at the console
    ASSERT_NE(console, another);
    struct Case {
        std::string role;
        uid_t user;
    };
    const Case cases[] = {
        {"UnattendedUi", another},  // a menu bar of somebody not at the console
        {"RemoteControl", another}, // the same for remote control
        {"Attended", console},      // a service that is not root
        {"NetworkChecker", console}, // the checker is the agent's own child
        {"SomethingElse", 0},       // no role of the agent's
    };
    const std::string quit = interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::QuitRequest{true, false}).ToString();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.role + " as " + std::to_string(c.user));
        EXPECT_EQ(runPeerProcess(*scheduler, installationId(), c.user, c.role, quit), std::optional<int>(Closed));
    }
    // Two more heartbeats later the agent still runs, linked, and no quit reached its menu bar.
    EXPECT_TRUE(twoMoreHeartbeats(*first)) << daemonLog();
    EXPECT_EQ(daemonPid(), daemon);
    EXPECT_FALSE(holds(menuBarLog(), "OnQuitRequest()")) << menuBarLog();
}

// The console's screen locks and unlocks: the notices reach the menu-bar
// process, which tells the agent, which tells the backend.
TEST_F(AgentDaemonTest, TheScreenLockReachesTheBackendThroughTheMenuBarProcess)
{
    const auto hubFolder = osapi::systemPath(osapi::kNotificationHubFolder);
    fs::create_directories(hubFolder);
    fs::permissions(hubFolder, fs::perms::all | fs::perms::sticky_bit);
    const auto first = installAndConnect();
    ASSERT_TRUE(first) << daemonLog();
    ASSERT_TRUE(menuBarConnected()) << menuBarLog();
    const auto hub = osapi::createNotificationHub();
    const auto reported = [&](std::string const& fragment) {
        return first->frames().waitFor([&](auto const& frame) { return holds(frame.data, fragment); }, 60s).has_value();
    };
    ASSERT_TRUE(reported(R"({"Locked":false})")) << "the state at the start";
    ASSERT_TRUE(hub->post({osapi::kScreenLockedNotice}));
    EXPECT_TRUE(reported(R"({"Locked":true})")) << daemonLog() << menuBarLog();
    ASSERT_TRUE(hub->post({osapi::kScreenUnlockedNotice}));
    EXPECT_TRUE(fixtures::eventually(
        [&] {
            std::size_t unlocked = 0;
            for (auto const& frame : first->frames().all())
                unlocked += holds(frame.data, R"({"Locked":false})") ? 1 : 0;
            return unlocked >= 2;
        },
        60s))
        << daemonLog();
}

// The company id, which names the daemon's job, comes from the install
// folder's name only when that name is a number.
TEST_F(AgentDaemonTest, TheCompanyIdComesFromANumericInstallFolderOnly)
{
    AgentBundle other{root.path(), "abc123"};
    fixtures::copyProgram(AGENT_DAEMON_PATH, other.daemon);
    struct Case {
        AgentBundle const& placed;
        std::string logged;
    };
    const Case cases[] = {
        {bundle, "CompanyId recovered from folder name: 123456"},
        {other,
         "Cannot retrieve companyId from parent folder name because it is not a valid CompanyId format: abc123"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.placed.installRoot.filename().string());
        install(c.placed.daemon, {});
        const auto log = fixtures::readFile(c.placed.installRoot / "appdata/BrivantRemoteSupportUnattendedDaemon.log");
        EXPECT_TRUE(holds(log, c.logged)) << log;
        EXPECT_TRUE(holds(log, "CompanyId is missing, trying to get it from parent folder name")) << log;
    }
    // Nothing but the numeric folder's daemon was registered.
    std::vector<std::string> daemons;
    for (auto const& entry : fs::directory_iterator(root / "Library/LaunchDaemons"))
        daemons.push_back(entry.path().filename().string());
    EXPECT_EQ(daemons, std::vector<std::string>{kDaemonLabel + ".plist"});
}

// A bundle the installer left with another owner becomes root's once the
// daemon has run for a while, or at once when it quits first: the group
// stays, and a link inside is taken itself, never what it points to.
class BundleHandover : public AgentDaemonTest {
protected:
    void giveBundleToNobody()
    {
        const uid_t nobody = 65534;
        fixtures::writeFile(root / "outside.txt", "not the agent's");
        ASSERT_EQ(::chown((root / "outside.txt").c_str(), nobody, nobody), 0);
        fs::create_symlink(root / "outside.txt", link);
        ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
        for (auto const& file : {program, bundle.resources / "messages.bin", bundle.resources})
            ASSERT_EQ(::chown(file.c_str(), nobody, group), 0);
    }
    bool bundleIsRoots() const
    {
        for (auto const& file : {program, bundle.resources / "messages.bin", bundle.resources, link}) {
            struct stat status {};
            if (::lstat(file.c_str(), &status) != 0 || status.st_uid != 0)
                return false;
        }
        return true;
    }
    void expectGroupsAndOutsideKept() const
    {
        for (auto const& file : {program, bundle.resources / "messages.bin", bundle.resources}) {
            struct stat status {};
            ASSERT_EQ(::lstat(file.c_str(), &status), 0);
            EXPECT_EQ(status.st_gid, group) << file;
        }
        struct stat outside {};
        ASSERT_EQ(::stat((root / "outside.txt").c_str(), &outside), 0);
        EXPECT_EQ(outside.st_uid, 65534u);
        EXPECT_EQ(fixtures::readFile(root / "outside.txt"), "not the agent's");
    }

    const gid_t group = 65534;
    const fs::path program = bundle.macos / "HelmoraRemoteControl";
    const fs::path link = bundle.resources / "notes";
};

TEST_F(BundleHandover, AfterTheDaemonsWait)
{
    giveBundleToNobody();
    ASSERT_TRUE(installAndConnect()) << daemonLog();
    const pid_t daemon = daemonPid();
    EXPECT_TRUE(fixtures::eventually([&] { return bundleIsRoots(); }, 60s)) << daemonLog();
    EXPECT_EQ(daemonPid(), daemon) << "while the daemon runs on";
    expectGroupsAndOutsideKept();
}

TEST_F(BundleHandover, AtAnEarlyQuit)
{
    giveBundleToNobody();
    ASSERT_TRUE(installAndConnect()) << daemonLog();
    const pid_t daemon = daemonPid();
    AgentPeer service(*platform, *scheduler, "Attended", installationId());
    ASSERT_TRUE(runUntil([&] { return service.connected; }));
    service.send(interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::QuitRequest{true, false}));
    ASSERT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(daemon); }, 60s)) << daemonLog();
    EXPECT_TRUE(bundleIsRoots()) << daemonLog();
    expectGroupsAndOutsideKept();
}

} // namespace
} // namespace agenttest
