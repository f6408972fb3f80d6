// helmora-customer: a session-window stand-in for the demo (see CMakeLists.txt).
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "qtplatform/qt_core_platform.h"

namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;
using namespace std::chrono_literals;

constexpr char const* kUsage = R"(usage: helmora-customer --installation-id ID [--reply TEXT] [--decline]
  --installation-id ID  the attended service's installation id (its socket's name)
  --reply TEXT          the answer to the technician's first chat line
  --decline             decline the remote-control prompt (default: allow)
)";

class Customer final : public interprocess::IIpcControllerClient {
public:
    Customer(common::ITaskScheduler& scheduler, QtCorePlatform const& platform, std::string const& installationId,
             std::string reply, bool decline)
        : scheduler_(scheduler),
          retry_(scheduler.getTaskQueue("Retry")),
          controller_(interprocess::createIpcController(platform, common::ToString(ApplicationType::AttendedUi),
                                                        installationId, scheduler.getTaskQueue("IpcController"))),
          reply_(std::move(reply)),
          decline_(decline)
    {
        controller_->addObserver(this);
        controller_->connectToService(common::ToString(ApplicationType::Attended));
    }
    ~Customer() override
    {
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
    }

    void onIpcClientConnected(std::string const&) override
    {
        connected_ = true;
        say("connected to the service");
    }
    void onIpcClientDisconnected(std::string const&) override
    {
        if (connected_) {
            say("the service has gone");
            scheduler_.quit(quitReceived_ ? 0 : 1);
            return;
        }
        // The service is not listening yet: launchd would start the window later too.
        retry_->push([this](bool&, std::size_t) { controller_->connectToService("Attended"); }, 200ms);
    }
    void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
    {
        const auto message = ipc::IpcMessage::FromString(json);
        if (!ipc::isListedSender(message, from))
            return;
        if (auto const* chat = message.get<ipc::ChatMessage>()) {
            say(std::string(chat->history ? "chat (earlier) " : "chat ") + (chat->ownMessage ? "me" : chat->sender) +
                ": " + chat->message.sensitive);
            if (!chat->ownMessage && !chat->history && !reply_.empty()) {
                ipc::ChatMessage answer;
                answer.message.sensitive = std::exchange(reply_, {});
                say("types: " + answer.message.sensitive);
                send(ipc::IpcMessage(answer));
            }
        } else if (auto const* request = message.get<ipc::RemoteControlPermissionRequest>()) {
            say(request->agentName + " asks to control the screen; the customer " + (decline_ ? "declines" : "allows"));
            send(ipc::IpcMessage(ipc::RemoteControlPermissionResponse{decline_, false}));
        } else if (auto const* system = message.get<ipc::SystemMessage>()) {
            say("notice: " + noticeWords(static_cast<int>(system->message), system->args));
        } else if (message.get<ipc::QuitRequest>() != nullptr) {
            say("the service asks the window to quit");
            quitReceived_ = true;
            scheduler_.quit(0);
        } else if (auto const* clipboard = message.get<ipc::EnableClipboardSyncRequest>()) {
            say(clipboard->enable ? "the clipboard is shared with the technician" : "the clipboard is no longer shared");
        } else if (auto const* files = message.get<ipc::FileTransferEnabled>()) {
            say(files->enable ? "sending files is allowed" : "sending files is turned off");
        } else if (auto const* state = message.get<ipc::AttendedConnectionState>()) {
            say(static_cast<int>(state->connectionState) == 0 ? "connected to the technician"
                                                              : "reconnecting to the technician");
        } else {
            say(messageWords(std::string(ipc::messageName(message))));
        }
    }

    // What a notice of the chat says, in words (the window shows the bundle's text).
    static std::string noticeWords(int kind, std::vector<std::string> const& args)
    {
        const std::string who = args.empty() || args.front().empty() ? "the technician" : args.front();
        switch (kind) {
        case 1: return "the technician was disconnected";
        case 2: return "the connection was lost, reconnecting";
        case 3: return who + " can now control this computer";
        case 4: return who + " can now see the screen";
        case 5: return "the session is being recorded";
        case 6: return "the recording stopped";
        case 7: return "screen sharing paused";
        case 8: return "screen sharing resumed";
        case 9: return "the session was transferred to " + who;
        case 10: return "the customer's keyboard and mouse work again";
        case 11: return "the customer's keyboard and mouse are held";
        default: return "notice " + std::to_string(kind);
        }
    }

    // What another message from the service tells the window, in words.
    static std::string messageWords(std::string const& name)
    {
        static const std::map<std::string, std::string> words = {
            {"DisplayChanged", "the shared screens changed"},
            {"AllPermissionsGranted", "screen recording and accessibility are allowed"},
            {"PermissionsGranted", "a permission is allowed"},
            {"PermissionsMissing", "a permission is missing"},
            {"RemoteControlHidePermissionRequest", "the remote-control question is taken back"},
            {"ScreenShare", "screen sharing changed"},
            {"FileTransferItem", "a file transfer changed"},
        };
        const auto found = words.find(name);
        return found != words.end() ? found->second : "message " + name;
    }

private:
    void send(ipc::IpcMessage const& message) { controller_->send(ApplicationType::Attended, message.ToString()); }
    static void say(std::string const& line) { std::cout << line << std::endl; }

    common::ITaskScheduler& scheduler_;
    std::unique_ptr<common::ITaskQueue> retry_;
    std::unique_ptr<interprocess::IIpcController> controller_;
    std::string reply_;
    bool decline_;
    bool connected_ = false;
    bool quitReceived_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    std::string installationId;
    std::string reply;
    bool decline = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--decline") {
            decline = true;
        } else if (option == "--installation-id" && i + 1 < argc) {
            installationId = argv[++i];
        } else if (option == "--reply" && i + 1 < argc) {
            reply = argv[++i];
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (installationId.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    auto scheduler = common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    auto platform = createQtCorePlatform(scheduler.get(), nullptr);
    int code = 1;
    {
        Customer customer(*scheduler, *platform, installationId, reply, decline);
        auto timeout = scheduler->getTaskQueue("Timeout");
        timeout->push([&](bool&, std::size_t) { scheduler->quit(1); }, 10min);
        code = scheduler->run({});
        timeout->finish(common::EMPTY_TASK, true);
    }
    platform.reset();
    return code;
}
