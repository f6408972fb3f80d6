// The attended service as the real program in a bundle inside a temporary
// system root, joining by PIN the session of the local backend, with small
// stand-ins for the session window and the remote-control process that speak
// to it over the real interprocess transport (launchd would start the real
// ones; the launchctl here only records). One whole session: join, pick-up,
// chat both ways, the remote-control prompt and its answer, the media offer
// held until remote control has started, the answer back, the customer's
// close, and the service's own end.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "backend-session/applet_messages.h"
#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "backend/server.h"
#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/desktop_session.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/json_params.h"
#include "session_controller_fakes.h"
#include "shared_pki.h"

namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;

void copyExecutable(fs::path const& from, fs::path const& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    if (fs::exists(from.string() + ".sig"))
        fs::copy_file(from.string() + ".sig", to.string() + ".sig", fs::copy_options::overwrite_existing);
}

// A child process of the service as far as the service can tell: it
// connects under its role's name, tries again until the server is there,
// and keeps what it receives.
class FakeChild final : public interprocess::IIpcControllerClient {
public:
    FakeChild(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, ApplicationType role,
              std::string const& installationId)
        : retry_(scheduler.getTaskQueue("Retry" + common::ToString(role))),
          controller_(interprocess::createIpcController(platform, common::ToString(role), installationId,
                                                        scheduler.getTaskQueue("Ipc" + common::ToString(role))))
    {
        controller_->addObserver(this);
        controller_->connectToService(common::ToString(ApplicationType::Attended));
    }
    ~FakeChild() override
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
            retry_->push([this](bool&, std::size_t) { controller_->connectToService("Attended"); }, 200ms);
    }
    void onIpcClientMessageReceived(ApplicationType const&, std::string const& json) override
    {
        received.push_back(ipc::IpcMessage::FromString(json));
    }

    void send(ipc::IpcMessage const& message) { controller_->send(ApplicationType::Attended, message.ToString()); }
    void stopRetrying() { retrying_ = false; }

    template <class T>
    std::vector<T> all() const
    {
        std::vector<T> found;
        for (auto const& message : received)
            if (auto const* record = message.get<T>())
                found.push_back(*record);
        return found;
    }

    bool connected = false;
    std::vector<ipc::IpcMessage> received;

private:
    bool retrying_ = true;
    std::unique_ptr<common::ITaskQueue> retry_;
    std::unique_ptr<interprocess::IIpcController> controller_;
};

class AttendedServiceEndToEnd : public ::testing::Test {
protected:
    AttendedServiceEndToEnd()
    {
        // A console user that is not root, as a customer's would be.
        ::chmod(root.path().c_str(), 0755);
        for (const char* folder : {"Library/LaunchAgents", "Library/LaunchDaemons", "var/run", "var/tmp"})
            fs::create_directories(root / folder);
        passwd const* user = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
        fs::create_directories(root / fs::path(user->pw_dir).relative_path() / "Library/LaunchAgents");
        const auto session = root / fs::path(osapi::kDesktopSessionFile).relative_path();
        fs::create_directories(session.parent_path());
        fixtures::writeFile(session, "{\"name\": \"" + std::string(user->pw_name) + "\", \"uid\": " +
                                         std::to_string(user->pw_uid) + ", \"gid\": " + std::to_string(user->pw_gid) +
                                         "}");
        fs::create_directories(macos);
        copyExecutable(SERVICE_PATH, macos / "HelmoraRemoteSupport");
        copyExecutable(LOGGER_PROCESS_PATH, macos / "HelmoraRemoteSupportLoggerProcess");
        copyExecutable(CRASHPAD_HANDLER_PATH, macos / "crashpad_handler");
    }

    ~AttendedServiceEndToEnd() override
    {
        window.reset();
        remoteControl.reset();
        platform.reset();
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

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    bool backendGot(std::string const& name)
    {
        return runUntil([&] { return session.messages().waitFor(backend::named(name), 0ms).has_value(); });
    }
    std::vector<std::string> launchctlCalls(std::string const& verb) const
    {
        std::vector<std::string> calls;
        std::istringstream lines(fs::exists(record) ? fixtures::readFile(record) : "");
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(verb + "\t", 0) == 0)
                calls.push_back(line);
        return calls;
    }
    bool bootedOut(std::string const& label) const
    {
        for (auto const& line : launchctlCalls("bootout"))
            if (line.size() >= label.size() && line.compare(line.size() - label.size(), label.size(), label) == 0)
                return true;
        return false;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::ScopedEnv loggerTimings{"HELMORA_LOGGER_TIMINGS", "batch=500,flushDeadline=3000,updaterWaitAtFlush=100"};
    const fs::path work = root / "Applications";
    const fs::path bundle = work / "Helmora.app";
    const fs::path macos = bundle / "Contents/MacOS";

    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    // A PIN no time stamp or process id can hold by chance.
    backend::SessionBackend session{server, {.pinCode = "PIN-7Q4X9Z"}};

    common::events::EventBus bus;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.desktopSession = std::make_shared<servicetest::FakeDesktopSession>(), .eventBus = &bus});
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<FakeChild> window;
    std::unique_ptr<FakeChild> remoteControl;
};

TEST_F(AttendedServiceEndToEnd, APinSessionFromJoinToTheCustomersClose)
{
    // launchd's first start registers the program and ends.
    ASSERT_EQ(launch({"-CompanyId", "acme"}, "registration")->wait(30s).value_or(-1), 0);
    const auto installationId =
        common::JsonFileParams(work / "mandatory.json", common::IParams::AccessLevel::ReadOnly)
            .getValue("InstallationId", {});
    ASSERT_FALSE(installationId.empty());

    // launchd's second start does the work.
    auto service = launch({"-RegisteredProcess", "-InstallationId", installationId, "-PinCode", session.pinCode(),
                           "-WebsiteUrl", session.websiteUrl()},
                          "service");
    window = std::make_unique<FakeChild>(*platform, *scheduler, ApplicationType::AttendedUi, installationId);
    remoteControl = std::make_unique<FakeChild>(*platform, *scheduler, ApplicationType::RemoteControl, installationId);

    ASSERT_TRUE(backendGot("ConnectToSession"));
    const auto socket = session.peer();
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(runUntil([&] { return window->connected && remoteControl->connected; }));
    // The session was accepted: remote control is asked to start.
    ASSERT_TRUE(runUntil([&] { return !remoteControl->all<ipc::StartRemoteControlRequest>().empty(); }));
    EXPECT_EQ(remoteControl->all<ipc::StartRemoteControlRequest>().front().sessionId, session.sessionId());
    // Both children's agents were registered.
    EXPECT_TRUE(runUntil([&] {
        const auto calls = launchctlCalls("bootstrap");
        const auto has = [&](std::string const& name) {
            return std::any_of(calls.begin(), calls.end(),
                               [&](auto const& line) { return line.find("agent." + name + ".plist") != std::string::npos; });
        };
        return has("AttendedUi") && has("RemoteControl");
    }));

    // The technician picks up and says hello; the customer answers.
    session.sendEvent(backend::technician::pickedUp("Ann"));
    ASSERT_TRUE(runUntil([&] { return !remoteControl->all<ipc::ConsoleStateChangedRequest>().empty(); }));
    EXPECT_EQ(remoteControl->all<ipc::ConsoleStateChangedRequest>().back().state,
              ipc::ConsoleStateChangedRequest::State::PickedUp);
    session.sendEvent(backend::technician::chatMessage("Hello, I'm Ann.", std::string("Ann"), 1));
    ASSERT_TRUE(runUntil([&] {
        for (auto const& chat : window->all<ipc::ChatMessage>())
            if (chat.message.sensitive == "Hello, I'm Ann." && !chat.ownMessage && chat.sender == "Ann")
                return true;
        return false;
    }));
    ipc::ChatMessage answer;
    answer.message.sensitive = "Hi Ann, my printer is stuck.";
    window->send(ipc::IpcMessage(answer));
    ASSERT_TRUE(backendGot("SendChatMessage"));

    // A media offer comes before remote control has started, then the prompt.
    const std::string offer = R"({"type":"offer","data":"v=0"})";
    session.send(backend::technician::mediaMessage(offer));
    session.send(backend::technician::remoteControlPermissionRequest(std::string("Ann")));
    ASSERT_TRUE(runUntil([&] { return !window->all<ipc::RemoteControlPermissionRequest>().empty(); }));
    EXPECT_EQ(window->all<ipc::RemoteControlPermissionRequest>().front().agentName, "Ann");
    EXPECT_TRUE(remoteControl->all<ipc::MediaOffer>().empty());
    window->send(ipc::IpcMessage(ipc::RemoteControlPermissionResponse{false, false}));
    ASSERT_TRUE(backendGot("RemoteControlPermission"));

    // Remote control runs: the held offer arrives, and the answer goes back.
    EXPECT_TRUE(remoteControl->all<ipc::MediaOffer>().empty());
    remoteControl->send(ipc::IpcMessage(ipc::StartRemoteControlResponse{ipc::StartRemoteControlResponse::Result::Success}));
    ASSERT_TRUE(runUntil([&] { return !remoteControl->all<ipc::MediaOffer>().empty(); }));
    EXPECT_EQ(remoteControl->all<ipc::MediaOffer>().size(), 1u);
    EXPECT_EQ(remoteControl->all<ipc::MediaOffer>().front().message, offer);
    remoteControl->send(ipc::IpcMessage(ipc::MediaAnswer{R"({"type":"answer","data":"v=0"})"}));
    ASSERT_TRUE(backendGot("MediaAnswer"));

    // The customer closes the window: the session ends and so does the service.
    window->send(ipc::IpcMessage(ipc::CustomerCloseRequest{false}));
    ASSERT_TRUE(backendGot("CustomerSessionEnd"));
    ASSERT_TRUE(runUntil([&] {
        return !window->all<ipc::QuitRequest>().empty() && !remoteControl->all<ipc::StopRemoteControl>().empty();
    }));
    window->stopRetrying();
    remoteControl->stopRetrying();
    EXPECT_TRUE(window->all<ipc::QuitRequest>().front().finalQuit);
    std::optional<int> status;
    ASSERT_TRUE(runUntil([&] { return (status = service->wait(0ms)).has_value(); }, 60s));
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The backend saw its socket closed; the agents are gone; the bundle was removed.
    const auto close = socket->events().waitFor(
        [](backend::WebSocketEvent const& e) { return e.kind == backend::WebSocketEvent::Kind::Close; }, 10s);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->closeCode, 1000);
    EXPECT_TRUE(bootedOut("agent.AttendedUi"));
    EXPECT_TRUE(bootedOut("agent.RemoteControl"));
    EXPECT_FALSE(fs::exists(bundle));
    // The PIN never reached a log line.
    for (auto const& log : fs::directory_iterator(work / "appdata"))
        EXPECT_EQ(fixtures::readFile(log.path()).find(session.pinCode()), std::string::npos) << log.path();
    EXPECT_EQ(common::JsonFileParams(work / "params.json", common::IParams::AccessLevel::ReadOnly)
                  .getValue("SessionEnded", {}),
              "1");
}

} // namespace
