// The attended service as the real program in a bundle inside a temporary
// system root, joining by PIN the session of the local backend, with small
// stand-ins for the session window and the remote-control process that speak
// to it over the real interprocess transport (launchd would start the real
// ones; the launchctl here only records). One whole session: join, pick-up,
// chat both ways, diagnostics commands, the customer's file offers read with
// the customer's rights, the remote-control prompt and its answer, the media offer
// held until remote control has started, the answer back, the customer's
// close, and the service's own end.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "attended_program.h"
#include "backend-session/applet_messages.h"
#include "backend-session/technician_messages.h"
#include "fixtures/child_process.h"
#include "interprocess/messages/ipcmessages.h"
#include "service-runtime/params/json_params.h"

namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;
using servicetest::FakeChild;

class AttendedServiceEndToEnd : public servicetest::AttendedProgramTest {
protected:
    ~AttendedServiceEndToEnd() override { remoteControl.reset(); }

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

    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    std::unique_ptr<FakeChild> remoteControl;
};

TEST_F(AttendedServiceEndToEnd, APinSessionFromJoinToTheCustomersClose)
{
    // launchd's first start registers the program and ends; its second does the work.
    const auto installationId = registerProgram();
    ASSERT_FALSE(installationId.empty());
    auto service = launchJoining(installationId);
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

    // The technician's diagnostics: the log level reaches both children and
    // the answer comes back in the chat; the service's log files are offered.
    const auto backendSaid = [&](std::string const& name, std::string const& part) {
        return runUntil([&] {
            return session.messages()
                .waitFor([&](backend::AppletMessage const& m) {
                    return m.name == name && m.summary.find(part) != std::string::npos;
                }, 0ms)
                .has_value();
        });
    };
    const auto toldLogLevel = [](FakeChild const& child) {
        for (auto const& diag : child.all<ipc::DiagCommand>())
            if (auto const* level = std::get_if<ipc::SetLogLevel>(&diag.command))
                return level->level == common::LogLevel::debug;
        return false;
    };
    session.sendEvent(backend::technician::chatMessage("/diag set_log_level 1", std::string("Ann"), 1));
    EXPECT_TRUE(runUntil([&] { return toldLogLevel(*window) && toldLogLevel(*remoteControl); }));
    EXPECT_TRUE(backendSaid("SendChatMessage", "set_log_level == 1"));
    session.sendEvent(backend::technician::chatMessage("/diag logupload", std::string("Ann"), 1));
    EXPECT_TRUE(backendSaid("UploadStarted", ".log"));

    // The customer's offers are read with the customer's rights: a file that
    // only the service's user could read is not offered, the customer's own is.
    const fs::path secret = root / "secret.txt";
    fixtures::writeFile(secret, "the service's secret");
    fs::permissions(secret, fs::perms::none);
    const fs::path notes = consoleHome / "notes.txt";
    fixtures::writeFile(notes, "the customer's notes");
    ASSERT_EQ(::chown(notes.c_str(), consoleUser.uid, consoleUser.gid), 0);
    window->send(ipc::IpcMessage(ipc::FileSendRequest{secret.string()}));
    window->send(ipc::IpcMessage(ipc::FileSendRequest{notes.string()}));
    EXPECT_TRUE(backendSaid("UploadStarted", "notes.txt"));
    EXPECT_FALSE(session.messages()
                     .waitFor([](backend::AppletMessage const& m) {
                         return m.name == "UploadStarted" && m.summary.find("secret.txt") != std::string::npos;
                     }, 0ms)
                     .has_value());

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
    // The crashes the session saw were counted when it closed.
    std::string logged;
    for (auto const& log : fs::directory_iterator(work / "appdata"))
        if (log.is_regular_file())
            logged += fixtures::readFile(log.path());
    EXPECT_NE(logged.find("health-session-quit-crash-count"), std::string::npos);
    EXPECT_NE(logged.find("ServiceCrashCount"), std::string::npos);
}

} // namespace
