// The session-window bridge (service/application/bridges.h).
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/util/identifiers.h"
#include "common/util/time.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "service-runtime/settings/build_settings.h"
#include "service/application/bridges.h"
#include "service/session/isession_controller.h"

namespace corvale::service {
namespace {

using common::ApplicationType;
namespace ipc = interprocess::ipcmessages;
using ConnectionState = ipc::AttendedConnectionState::ConnectionState;

// The kinds of the window's system lines: what went wrong, then what is done about it.
constexpr common::SystemMessageType kProblemLine{0};
constexpr common::SystemMessageType kProgressLine{1};

// Before the first connection the window has been told nothing.
constexpr auto kNothingSentYet = static_cast<ConnectionState>(1);

// Bridges the session controller and the session window. Session events become messages to the
// window, and the window's connections and requests become session-controller calls. A small
// connection state keeps the window's status from being repeated.
class UiController final : public IUiController,
                           public interprocess::IIpcControllerClient,
                           public ISessionControllerClient {
public:
    UiController(interprocess::IIpcController& ipc, ISessionController& sessionController)
        : ipcController_(ipc), sessionController_(sessionController)
    {
        ipcController_.addObserver(this);
        sessionController_.addObserver(this);
    }

    // Unregisters in the reverse order of registration, so no source keeps a pointer to a
    // destroyed bridge.
    ~UiController() override
    {
        sessionController_.removeObserver(this);
        ipcController_.removeObserver(this);
    }

    // ---- the session controller's notifications ----

    void onSessionControllerRemoteControlPermissionRequest(std::string const& agentName) override
    {
        logger_->debug("Sending request for remote control permission");
        send(ipc::RemoteControlPermissionRequest{agentName});
    }

    void onSessionControllerRemoteControlHidePermissionRequest() const override
    {
        logger_->debug("Sending request to hide remote control permission dialog");
        send(ipc::RemoteControlHidePermissionRequest{});
    }

    void onSessionControllerOpenWebsite(std::string browser, std::string url) override
    {
        // Only the URL is logged; the browser goes to the window untouched.
        logger_->info("request open url: '%s'", url.c_str());
        send(ipc::OpenUrlRequest{std::move(browser), std::move(url)});
    }

    void onSessionControllerEnableClipboardSyncReceived(bool enable) override
    {
        logger_->debug("Sending request to sync Clipboard to ui.");
        send(ipc::EnableClipboardSyncRequest{enable});
    }

    void onSessionControllerSetTextClipboardReceived(std::string const& text, bool forcePaste) override
    {
        logger_->debug("Sending Paste request to ui.");
        // The clipboard text is stored in the sensitive member of the request's text, not in a
        // plain string field.
        ipc::SetTextClipboardRequest request;
        request.text.sensitive = text;
        request.forcePaste = forcePaste;
        send(request);
    }

    void onSessionControllerFileBrowserPermissionRequested() override
    {
        logger_->debug("Sending file browser permission request.");
        send(ipc::FileBrowserPermissionRequest{});
    }

    // One disconnected/reconnecting pair per outage, however often the
    // controller tries again meanwhile.
    void onSessionControllerConnecting(bool reconnecting) override
    {
        // Trace: from any state but Reconnecting, reconnecting=true sends the problem line, the
        // Reconnecting state and the progress line, in that order. Further reconnecting calls
        // return at once until onSessionControllerConnected moves the state on. A first connection
        // (reconnecting=false) sends nothing.
        if (!reconnecting || connectionState_ == ConnectionState::Reconnecting)
            return;
        // Each system line gets its own fresh GUID and the current time in milliseconds.
        sessionController_.requestSendSystemMessageToUi(kProblemLine, common::SystemMessage::Disconnected,
                                                        common::util::generateGuid(),
                                                        common::util::getCurrentTimeInMSecs(), {});
        connectionState_ = ConnectionState::Reconnecting;
        send(ipc::AttendedConnectionState{connectionState_});
        sessionController_.requestSendSystemMessageToUi(kProgressLine, common::SystemMessage::Reconnecting,
                                                        common::util::generateGuid(),
                                                        common::util::getCurrentTimeInMSecs(), {});
    }

    void onSessionControllerConnected(ipc::ProxyInfo) override
    {
        // The state goes out once per change, so a second Connected in a row is dropped. The proxy
        // argument is not used by this bridge.
        if (connectionState_ == ConnectionState::Connected)
            return;
        connectionState_ = ConnectionState::Connected;
        send(ipc::AttendedConnectionState{connectionState_});
    }

    // Picked-up, disconnecting and done events leave the window untouched.
    void onSessionControllerPickedUp() override {}
    void onSessionControllerDisconnecting(common::AttendedStopReason const&) override {}
    void onSessionControllerDone(common::AttendedStopReason const&) override {}

    // ---- the interprocess server ----

    void onIpcClientConnected(std::string const& name) override
    {
        if (!isSessionWindow(name))
            return;
        // Recorded with the program version on every connection of the window, reconnections
        // included.
        metrics_.addRecord(std::move(common::metrics::Record(common::metrics::Tag::Health::UiConnected)
                                         .add("version", std::string(common::util::programVersion()))));
        // The window is sent the chat history each time it connects. After that, the delegate, if
        // any, hears that the display changed.
        sessionController_.requestSendChatHistoryToUi();
        if (auto* delegate = getDelegate())
            delegate->onDisplayChanged();
    }

    void onIpcClientDisconnected(std::string const& name) override
    {
        if (isSessionWindow(name))
            sessionController_.resetRcPause();
    }

    void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
    {
        const auto message = ipc::IpcMessage::FromString(json);
        // A refused sender is logged where the service routes its messages.
        if (!ipc::isListedSender(message, from))
            return;
        // The first matching type is handled and the rest are skipped. A close request with
        // log-off set, and any type not named here, does nothing.
        if (auto const* close = message.get<ipc::CustomerCloseRequest>()) {
            if (!close->logoff)
                sessionController_.stopSession(common::AttendedStopReasonType::CustomerClose);
        } else if (auto const* file = message.get<ipc::FileSendRequest>()) {
            logger_->info("Customer's file send request accepted. Attempting to send file to agent...");
            sessionController_.onFileSendRequested(file->path);
        } else if (auto const* cancelled = message.get<ipc::FileTransferCancelled>()) {
            logger_->info("Customer's file send request cancelled.");
            sessionController_.onFileSendCancelled(cancelled->fileGuid);
        } else if (auto const* download = message.get<ipc::FileTransferDownload>()) {
            logger_->info("Customer's file download requested. Guid: %s, File path: %s", download->fileGuid.c_str(),
                          download->path.c_str());
            sessionController_.onFileDownloadRequested(download->fileGuid, download->path);
        } else if (auto const* share = message.get<ipc::ScreenShare>()) {
            // The state is turned into text only for the log line; the session controller gets the
            // whole ScreenShare message.
            const std::string state(ipc::toString(share->state));
            logger_->info("Customer screen status changed, state: %s", state.c_str());
            sessionController_.onCustomerScreenShareStateChanged(*share);
        }
    }

private:
    static bool isSessionWindow(std::string const& name)
    {
        // rfind starting at 0 matches only at the front, so this is a prefix test on the client
        // name.
        return name.rfind(common::ToString(ApplicationType::AttendedUi), 0) == 0;
    }

    // The message is taken by value and moved into the IpcMessage; every message is addressed to
    // the window.
    template <class Message>
    void send(Message message) const
    {
        ipcController_.send(ApplicationType::AttendedUi, ipc::IpcMessage(std::move(message)).ToString());
    }

    interprocess::IIpcController& ipcController_;
    ISessionController& sessionController_;
    std::unique_ptr<common::ILogger> logger_ = common::ILogger::create("UiController");
    // Declared after logger_ because it is built from logger_.get(), and members initialize in
    // declaration order.
    common::metrics::LocalSocketMetricsCollector metrics_{logger_.get()};
    // Read and written only by the two connection handlers above.
    ConnectionState connectionState_ = kNothingSentYet;
};

} // namespace

// Each call makes a bridge that stays registered with the interprocess server and the session
// controller until the returned pointer is destroyed.
std::unique_ptr<IUiController> createUiController(interprocess::IIpcController& ipc,
                                                  ISessionController& sessionController)
{
    return std::make_unique<UiController>(ipc, sessionController);
}

} // namespace corvale::service
