// The session window as the real program (HelmoraRemoteSupportUi behind the
// exported AttendedUiEntry), on an X server of the test's own, with the test
// playing the service: its start-up, the windows it shows (saved as pictures
// into the build folder), its parameter file, and its end on the service's
// quit with exit code 0.
#include <signal.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "fixtures/child_process.h"
#include "service-runtime/params/json_params.h"
#include "ui_process_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace ipc = uitest::ipc;
using uitest::ipc::IpcMessage;

// Saves the whole screen as <build folder>/screenshots/<name>.png.
void saveScreen(std::string const& name)
{
    uitest::runFor(300ms);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    const auto folder = std::filesystem::path(HELMORA_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto path = folder / (name + ".png");
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG")) << path;
}

class SessionWindowProcess : public ::testing::Test {
protected:
    SessionWindowProcess()
    {
        ::chmod(root.path().c_str(), 0755);
        std::filesystem::create_directories(root / "var/tmp");
        std::filesystem::create_directories(work);
        service = std::make_unique<uitest::ServicePeer>(*platform, *scheduler, "proc-test");
    }
    ~SessionWindowProcess() override
    {
        process.reset();
        service.reset();
        platform.reset();
    }

    bool pump(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return uitest::runUntil(*scheduler, done, timeout);
    }

    void launch(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {SESSION_WINDOW_PATH, "-InstallationId", "proc-test", "-WorkFolder",
                                             work.string()});
        process = std::make_unique<fixtures::ChildProcess>(arguments, root / "output");
        ASSERT_TRUE(pump([&] { return !service->connected.empty(); }));
        EXPECT_EQ(service->connected.front(), "AttendedUi");
        // The window is up once the process has handled a request sent after it connected.
        service->send(IpcMessage(ipc::SetTextClipboardRequest{}));
        ASSERT_TRUE(pump([&] { return !service->all<ipc::SetTextClipboardResponse>().empty(); }));
        uitest::runFor(1s);
    }

    // The service ends the session; the process quits with 0.
    void quit()
    {
        service->send(IpcMessage(ipc::QuitRequest{}));
        std::optional<int> status;
        ASSERT_TRUE(pump([&] { return (status = process->wait(0ms)).has_value(); }));
        ASSERT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    // The Qt application, on an X server of the test's own, before anything else.
    const bool display = [] {
        uitest::useOwnDisplay();
        uitest::application();
        return true;
    }();
    fixtures::TempDir root;
    fixtures::ScopedEnv systemRoot{"HELMORA_ROOT", root.path().string()};
    const std::filesystem::path work = root / "work";
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(-1), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<uitest::ServicePeer> service;
    std::unique_ptr<fixtures::ChildProcess> process;
};

TEST_F(SessionWindowProcess, TheLegacyWindowWithTheRemoteControlPrompt)
{
    launch({});
    service->send(IpcMessage(ipc::RemoteControlPermissionRequest{"Ann"}));
    uitest::runFor(1500ms);
    saveScreen("session_window_process_legacy");
    quit();
    // Without "ApplicationType" 1 there is no parameter file.
    EXPECT_FALSE(std::filesystem::exists(work / "ui.json"));
}

TEST_F(SessionWindowProcess, TheChatWindowWithAConversation)
{
    launch({"-ChatEnabled", "1", "-ApplicationType", "1", "-LogLevel", "0"});
    service->send(IpcMessage(ipc::AttendedConnectionState{ipc::AttendedConnectionState::ConnectionState::Connected}));
    ipc::ChatMessage hello;
    hello.messageId = "m1";
    hello.sender = "Ann";
    hello.message.sensitive = "Hello, I'm Ann. How can I help?";
    service->send(IpcMessage(hello));
    ipc::SystemMessage notice;
    notice.messageId = "s1";
    notice.message = common::SystemMessage::RemoteViewConnected;
    service->send(IpcMessage(notice));
    uitest::runFor(1500ms);
    saveScreen("session_window_process_chat");
    quit();

    // The attended service's window keeps its parameters in "ui.json".
    ASSERT_TRUE(std::filesystem::exists(work / "ui.json"));
    const common::JsonFileParams file(work / "ui.json", common::IParams::AccessLevel::ReadOnly);
    EXPECT_EQ(file.getValue("ChatEnabled", ""), "1");
    EXPECT_EQ(file.getValue("InstallationId", ""), "proc-test");
}

TEST_F(SessionWindowProcess, ASimulatedCrashEndsTheProcessOnPurpose)
{
    launch({});
    service->send(IpcMessage(ipc::DiagCommand{ipc::SimulateCrash{}}));
    std::optional<int> status;
    ASSERT_TRUE(pump([&] { return (status = process->wait(0ms)).has_value(); }));
    ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

TEST_F(SessionWindowProcess, LaunchdStoppingTheAgentEndsItWithZero)
{
    launch({});
    ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);
    std::optional<int> status;
    ASSERT_TRUE(pump([&] { return (status = process->wait(0ms)).has_value(); }));
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(pump([&] { return !service->disconnected.empty(); }));
}

} // namespace
