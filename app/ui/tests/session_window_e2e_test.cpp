// The session window in a whole session: the real attended service joins the
// local backend's session by PIN in a temporary system root and registers the
// session window's agent with the launchd stand-in, whose job runner starts
// the real HelmoraRemoteSupportUi as the console user on an X server of the
// test's own. The technician (the backend, scripted by the test) syncs the
// clipboard both ways and asks for remote control; the customer's prompt,
// left alone, accepts (the window locks the screen, rewriting the session
// file as the console user); the technician ends the session and the window
// ends with it, leaving the clipboard empty and no job of the session loaded.
// A small stand-in plays the remote-control process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include "backend-session/applet_messages.h"
#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "backend/server.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "launchd/runner_files.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/json_params.h"
#include "session_root.h"
#include "shared_pki.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;

// The remote-control process as far as the service can tell.
class RemoteControlStandIn final : public interprocess::IIpcControllerClient {
public:
    RemoteControlStandIn(QtCorePlatform const& platform, common::ITaskScheduler& scheduler,
                         std::string const& installationId)
        : retry_(scheduler.getTaskQueue("Retry")),
          controller_(interprocess::createIpcController(platform, "RemoteControl", installationId,
                                                        scheduler.getTaskQueue("RcIpc")))
    {
        controller_->addObserver(this);
        controller_->connectToService("Attended");
    }
    ~RemoteControlStandIn() override
    {
        retrying_ = false;
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
    }
    void onIpcClientConnected(std::string const&) override { connected = true; }
    void onIpcClientDisconnected(std::string const&) override
    {
        connected = false;
        if (retrying_)
            retry_->push(
                [this](bool&, std::size_t) {
                    // The queue runs what is left as it goes, after the endpoint.
                    if (retrying_)
                        controller_->connectToService("Attended");
                },
                200ms);
    }
    void onIpcClientMessageReceived(ApplicationType const&, std::string const&) override {}
    void stopRetrying() { retrying_ = false; }

    bool connected = false;

private:
    bool retrying_ = true;
    std::unique_ptr<common::ITaskQueue> retry_;
    std::unique_ptr<interprocess::IIpcController> controller_;
};

class SessionWindowEndToEnd : public ::testing::Test {
protected:
    SessionWindowEndToEnd()
    {
        // The bundle, where the console user can reach every program it runs.
        const auto prepared = uitest::prepareSessionRoot(
            root.path(), LOGIN_LIBRARY_PATH,
            {{SERVICE_PATH, macos / "HelmoraRemoteSupport"},
             {SESSION_WINDOW_PATH, macos / "HelmoraRemoteSupportUi"},
             {LOGGER_PROCESS_PATH, macos / "HelmoraRemoteSupportLoggerProcess"},
             {CRASHPAD_HANDLER_PATH, macos / "crashpad_handler"},
             {LIBHELMORA_PATH, macos / fs::path(LIBHELMORA_PATH).filename()},
             {MEDIA_LIBRARY_PATH, macos / fs::path(MEDIA_LIBRARY_PATH).filename()},
             {fs::path(SESSION_WINDOW_PATH).parent_path() / "messages.bin", bundle / "Contents/Resources/messages.bin"}});
        consoleUid = prepared.user.account.uid;
        sessionFile = prepared.sessionFile;
        // The lock-screen library, run by the session window, marks the session locked in it.
        EXPECT_TRUE(prepared.sessionFileOwned);
    }

    ~SessionWindowEndToEnd() override
    {
        remoteControl.reset();
        platform.reset();
        // A job runner left behind is told to stop its jobs.
        if (const pid_t pid = launchd::runningRunnerPid(launchd::runnerFiles()); pid > 0)
            ::kill(pid, SIGTERM);
        fixtures::eventually([] { return launchd::runningRunnerPid(launchd::runnerFiles()) == 0; });
    }

    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
    }

    std::unique_ptr<fixtures::ChildProcess> launch(std::vector<std::string> tokens, std::string const& output)
    {
        tokens.insert(tokens.begin(), (macos / "HelmoraRemoteSupport").string());
        return std::make_unique<fixtures::ChildProcess>(tokens, root / output);
    }

    // launchd's two starts of the service: the first registers it and ends
    // (launchctl only records there); the second joins the session with
    // `options` added, and its agents are run by the launchd stand-in. The
    // remote-control process's stand-in connects as well. Null when the
    // registration failed.
    std::unique_ptr<fixtures::ChildProcess> startService(std::vector<std::string> const& options)
    {
        std::optional<fixtures::ScopedEnv> launchctl;
        launchctl.emplace("HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH);
        fixtures::ScopedEnv record{"HELMORA_LAUNCHCTL_RECORD", (root / "launchctl.record").string()};
        if (launch({"-CompanyId", "acme"}, "registration")->wait(30s).value_or(-1) != 0)
            return nullptr;
        const auto installationId =
            common::JsonFileParams(work / "mandatory.json", common::IParams::AccessLevel::ReadOnly)
                .getValue("InstallationId", {});
        if (installationId.empty())
            return nullptr;
        launchctl.reset();
        launchctl.emplace("HELMORA_LAUNCHCTL", LAUNCHCTL_PATH);
        std::vector<std::string> tokens = {"-RegisteredProcess", "-InstallationId", installationId, "-PinCode",
                                           session.pinCode(),    "-WebsiteUrl",     session.websiteUrl()};
        tokens.insert(tokens.end(), options.begin(), options.end());
        auto service = launch(tokens, "service");
        remoteControl = std::make_unique<RemoteControlStandIn>(*platform, *scheduler, installationId);
        return service;
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return uitest::runUntil(
            [&] {
                scheduler->runNextTask("", false);
                return done();
            },
            timeout);
    }
    // Two minutes: a service under the sanitizers on a loaded machine takes
    // seconds for each launchctl call before it joins.
    std::optional<backend::AppletMessage> backendGot(std::string const& name, std::chrono::milliseconds timeout = 120s)
    {
        std::optional<backend::AppletMessage> found;
        runUntil([&] { return (found = session.messages().waitFor(backend::named(name), 0ms)).has_value(); },
                 timeout);
        return found;
    }

    // The session window's own log.
    std::string windowLog() const
    {
        const auto file = work / "appdata/HelmoraRemoteSupportUi.log";
        return fs::exists(file) ? fixtures::readFile(file) : std::string();
    }

    // The error lines of the session window's log that name its settings file.
    std::string windowSettingsErrors() const
    {
        std::istringstream lines(windowLog());
        std::string errors;
        for (std::string line; std::getline(lines, line);)
            if (line.find("[error]") != std::string::npos && line.find("ui.json") != std::string::npos)
                errors += line + "\n";
        return errors;
    }

    // The jobs of the program that launchd's stand-in holds loaded, one a line.
    std::string sessionJobs() const
    {
        const auto files = launchd::runnerFiles();
        if (launchd::runningRunnerPid(files) == 0 || !fs::exists(files.jobs))
            return {};
        std::istringstream lines(fixtures::readFile(files.jobs));
        std::string jobs;
        for (std::string line; std::getline(lines, line);)
            if (line.find("com.brivant.remotesupport.") != std::string::npos)
                jobs += line + "\n";
        return jobs;
    }

    // The end of the service's log, for a failure's message.
    std::string serviceLogEnd() const { return fixtures::readFileEnd(work / "appdata/HelmoraRemoteSupport.log", 6000); }

    // The lines of the service's log that tell how the session went.
    std::string serviceLog() const
    {
        const auto file = work / "appdata/HelmoraRemoteSupport.log";
        std::istringstream lines(fs::exists(file) ? fixtures::readFile(file) : std::string());
        std::string picked;
        for (std::string line; std::getline(lines, line);)
            for (const char* word : {"reason", "ock", "onsole", "handleSessionChangeEvent", "AttendedUi", "rror"})
                if (line.find(word) != std::string::npos) {
                    picked += line.substr(0, 300) + "\n";
                    break;
                }
        return picked;
    }

    // What another program on the display reads from the clipboard; nullopt for nothing.
    std::optional<std::string> clipboardText()
    {
        QProcess reader;
        reader.start(QStringLiteral("xclip"),
                     {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        if (!reader.waitForFinished(10000) || reader.exitCode() != 0)
            return std::nullopt;
        return reader.readAllStandardOutput().toStdString();
    }

    void saveScreen(std::string const& name)
    {
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
        const auto folder = fs::path(HELMORA_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        EXPECT_TRUE(picture.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG"));
    }

    // The Qt application, on an X server of the test's own, before anything else.
    const bool display = [] {
        uitest::useOwnDisplay();
        uitest::application();
        return true;
    }();
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::ScopedEnv loggerTimings{"HELMORA_LOGGER_TIMINGS", "batch=500,flushDeadline=3000,updaterWaitAtFlush=100"};
    uid_t consoleUid = 0;
    fs::path sessionFile;
    const fs::path work = root / "Applications";
    const fs::path bundle = work / "Helmora.app";
    const fs::path macos = bundle / "Contents/MacOS";

    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    backend::SessionBackend session{server, {.pinCode = "PIN-8W3K5M"}};

    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<RemoteControlStandIn> remoteControl;
};

TEST_F(SessionWindowEndToEnd, TheServiceStartsTheWindowWhichFollowsTheSessionToItsEnd)
{
    // At debug level, which the service passes on to the window.
    auto service = startService({"-LogLevel", "1"});
    ASSERT_TRUE(service);
    ASSERT_TRUE(backendGot("ConnectToSession")) << serviceLogEnd();

    // The session window runs as the console user and connects as "AttendedUi".
    ASSERT_TRUE(runUntil([&] { return windowLog().find("ipc client connected: 'Attended'") != std::string::npos; },
                         60s))
        << windowLog();
    const auto windows = fixtures::childProcesses(launchd::runningRunnerPid(launchd::runnerFiles()),
                                                  "HelmoraRemoteSu");
    ASSERT_EQ(windows.size(), 1u);
    struct stat owner {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(windows.front())).c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, consoleUid);

    // The technician picks up and switches the clipboard on.
    session.sendEvent(backend::technician::pickedUp("Ann"));
    session.sendEvent(backend::technician::clipboardSyncToggled(true));
    ASSERT_TRUE(runUntil([&] { return windowLog().find("Clipboard sync turned on") != std::string::npos; }))
        << windowLog();
    // A technician text reaches the X clipboard ...
    session.send(backend::technician::setClipboardText("ping 10.0.0.1"));
    EXPECT_TRUE(runUntil([&] { return clipboardText() == std::optional<std::string>("ping 10.0.0.1"); }));
    // ... and a customer copy reaches the backend.
    QProcess copier;
    copier.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                           QStringLiteral("-quiet"), QStringLiteral("-i")});
    ASSERT_TRUE(copier.waitForStarted(5000));
    copier.write("error code 0x80070005");
    copier.closeWriteChannel();
    const auto copied = backendGot("ClipboardTextChanged");
    ASSERT_TRUE(copied.has_value());
    EXPECT_NE(copied->summary.find("error code 0x80070005"), std::string::npos) << copied->summary;

    // The technician asks for remote control; the customer leaves the prompt alone.
    const auto asked = std::chrono::steady_clock::now();
    session.send(backend::technician::remoteControlPermissionRequest(std::string("Ann")));
    uitest::runFor(2s);
    saveScreen("session_window_e2e_legacy_prompt");
    // Accepted for nobody's answer, once the window has locked the screen.
    const auto permission = backendGot("RemoteControlPermission", 60s);
    ASSERT_TRUE(permission.has_value());
    EXPECT_NE(permission->summary.find("result=2"), std::string::npos) << permission->summary;
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, 18s);
    EXPECT_LT(waited, 45s);
    EXPECT_NE(windowLog().find("Locking workstation"), std::string::npos);
    EXPECT_NE(fixtures::readFile(sessionFile).find("\"locked\":true"), std::string::npos)
        << fixtures::readFile(sessionFile);
    // The console user rewrote the session file: the service no longer
    // believes it, and nobody is at the console for it from now on.

    // The technician ends the session: the window ends, the clipboard is empty.
    session.sendEvent(backend::technician::ended(backend::technician::EndReason::TechnicianEnded));
    ASSERT_TRUE(runUntil([&] { return windowLog().find("ui over and out") != std::string::npos; }, 60s))
        << windowLog() << "\n---- service ----\n" << serviceLog();
    EXPECT_TRUE(runUntil([&] { return !fixtures::isRunning(windows.front()); }));
    EXPECT_EQ(clipboardText(), std::nullopt);
    remoteControl->stopRetrying();
    std::optional<int> status;
    ASSERT_TRUE(runUntil([&] { return (status = service->wait(0ms)).has_value(); }, 60s));
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The service removed the jobs it registered, where it registered them:
    // no job of the session remains, and launchd has nothing left to start.
    EXPECT_TRUE(runUntil([&] { return sessionJobs().empty(); }, 30s)) << sessionJobs();
    EXPECT_EQ(serviceLog().find("Programmer error"), std::string::npos) << serviceLog();
    // The window keeps its settings file only where the console user may
    // write: not in the folder of a service run by root, which it told as a
    // warning, not as an error for every value it could not save.
    EXPECT_EQ(fs::exists(work / "ui.json"), ::geteuid() != 0);
    EXPECT_EQ(windowSettingsErrors(), "");
    copier.kill();
    copier.waitForFinished(5000);
}

TEST_F(SessionWindowEndToEnd, TheChatWindowShowsWhatTheTechnicianSentInTheOrderSent)
{
    // With chat, and at the level that logs every message the window receives.
    auto service = startService({"-LogLevel", "0", "-ChatEnabled", "1"});
    ASSERT_TRUE(service);
    ASSERT_TRUE(backendGot("ConnectToSession")) << serviceLogEnd();
    ASSERT_TRUE(runUntil([&] { return windowLog().find("ipc client connected: 'Attended'") != std::string::npos; },
                         60s))
        << windowLog();

    // Three lines, then a file, sent together.
    session.sendEvent(backend::technician::pickedUp("Jordan"));
    const std::vector<std::string> lines = {"Hello, I am Jordan from support.",
                                            "I am sending you the new printer driver.",
                                            "Save it, then open it and follow the steps."};
    for (auto const& line : lines)
        session.sendEvent(backend::technician::chatMessage(line, std::string("Jordan"), 1));
    session.sendEvent(backend::technician::uploadStarted(
        {.fileGuid = "g-driver", .fileName = "printer-driver.pkg", .fileSizeKb = 47'000, .source = 1}));
    // What the window received, in order (the lines' texts are kept out of the log).
    const auto received = [&] {
        std::vector<std::string> kinds;
        std::istringstream log(windowLog());
        for (std::string entry; std::getline(log, entry);) {
            if (entry.find("ipc message received") == std::string::npos)
                continue;
            if (entry.find("ChatMessage") != std::string::npos)
                kinds.emplace_back("chat");
            else if (entry.find("FileTransferItem") != std::string::npos)
                kinds.emplace_back("file");
        }
        return kinds;
    };
    ASSERT_TRUE(runUntil([&] { return received().size() >= 4; }, 60s)) << windowLog();
    EXPECT_EQ(received(), (std::vector<std::string>{"chat", "chat", "chat", "file"})) << windowLog();
    uitest::runFor(2s);
    saveScreen("session_window_e2e_chat_in_order");

    session.sendEvent(backend::technician::ended(backend::technician::EndReason::TechnicianEnded));
    ASSERT_TRUE(runUntil([&] { return windowLog().find("ui over and out") != std::string::npos; }, 60s))
        << windowLog();
    remoteControl->stopRetrying();
    std::optional<int> status;
    ASSERT_TRUE(runUntil([&] { return (status = service->wait(0ms)).has_value(); }, 60s));
    EXPECT_TRUE(runUntil([&] { return sessionJobs().empty(); }, 30s)) << sessionJobs();
}

} // namespace
