// The remote-control bridge (service/application/bridges.h).
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "interprocess/messages/ipcmessages.h"
#include "persistence/json_persistence.h"
#include "service-runtime/settings/build_settings.h"
#include "service/application/bridges.h"
#include "service/session/isession_controller.h"

namespace corvale::service {
namespace {

namespace ipc = interprocess::ipcmessages;

// What the bridge reads of a backend media text; both members may be absent.
struct MediaMessageParsed {
    std::string type;
    std::string data;

    template <class Archive>
    void Persist(Archive& archive)
    {
        // Each persistence::member pairs a JSON key with one field, and the same Persist is used
        // for whatever the archive does.
        archive & persistence::member("type", type) & persistence::member("data", data);
    }
};

// Turns session-controller notifications into interprocess messages for the remote-control
// process. All of them leave through send, which needs a delegate, and only the proxy info carries
// state from one call to the next.
class RcController final : public IRcController, public ISessionControllerClient {
public:
    explicit RcController(ISessionController& sessionController) : sessionController_(sessionController)
    {
        sessionController_.addObserver(this);
    }

    ~RcController() override { sessionController_.removeObserver(this); }

    void startRemoteControl(std::string const& sessionId, bool paused) override
    {
        send(ipc::StartRemoteControlRequest{sessionId, paused});
    }

    // The proxy goes to the remote-control process once per change, and
    // only with a host and a port.
    void onSessionControllerConnected(ipc::ProxyInfo proxy) override
    {
        // Only operator== of ProxyInfo is used. Trace: proxy A arrives, differs from the stored
        // one, is stored and flagged, then the flag is cleared and A is sent. When A arrives again
        // it is equal, the flag is already clear, and nothing is sent.
        if (!(proxy == lastProxyInfo_)) {
            logger_->debug("ProxyInfo updated");
            lastProxyInfo_ = std::move(proxy);
            proxyInfoChanged_ = true;
        }
        if (!proxyInfoChanged_) {
            logger_->debug("ProxyInfo is up-to-date and won't be sent");
            return;
        }
        // The flag is cleared before the emptiness check. So a changed proxy without an address or
        // with port 0 is consumed unsent, and a repeat of that same proxy is not sent either.
        proxyInfoChanged_ = false;
        if (lastProxyInfo_.address.empty() || lastProxyInfo_.port == 0) {
            logger_->debug("ProxyInfo is empty and won't be sent");
            return;
        }
        logger_->info("Sending proxy info");
        send(lastProxyInfo_);
    }

    // Every media text goes on as it came; the remote-control process judges it.
    void onSessionControllerMediaMessageReceived(std::string const& message) override
    {
        MediaMessageParsed parsed;
        // The parse only decides the metric. A text that fails to parse is logged and still
        // forwarded below, and a health record with the program version is added only when "type"
        // is exactly "offer".
        if (!persistence::json_deserialize(message, parsed))
            logger_->error("Failed to deserialize media message");
        else if (parsed.type == "offer")
            metrics_.addRecord(std::move(common::metrics::Record(common::metrics::Tag::Health::MediaOfferReceived)
                                             .add("version", std::string(common::util::programVersion()))));
        // Sent by the delegate's media path rather than send, wrapped as a media offer.
        if (auto* delegate = getDelegate())
            delegate->sendMediaMessage(ipc::IpcMessage(ipc::MediaOffer{message}).ToString());
    }

    void onSessionControllerPickedUp() override
    {
        logger_->debug("onSessionControllerPickedUp");
        send(ipc::ConsoleStateChangedRequest{ipc::ConsoleStateChangedRequest::State::PickedUp});
    }

    void onSessionControllerHold() override
    {
        logger_->debug("onSessionControllerHold");
        send(ipc::ConsoleStateChangedRequest{ipc::ConsoleStateChangedRequest::State::OnHold});
    }

    void onSessionControllerPauseRcRequested() override
    {
        logger_->debug("onSessionControllerPauseRcRequested");
        send(ipc::PauseRcRequest{});
    }

    void onSessionControllerResumeRcRequested() override
    {
        logger_->debug("onSessionControllerResumeRcRequested");
        send(ipc::ResumeRcRequest{});
    }

    void onSessionControllerResetRcPauseRequested() override
    {
        logger_->debug("onSessionControllerResetRcPauseRequested");
        send(ipc::ResetRcPauseRequest{});
    }

    void onSessionControllerScreenShare(ipc::ScreenShare::State state) override
    {
        logger_->debug("onSessionControllerScreenShare");
        send(ipc::ScreenShare{state});
    }

    void onSessionControllerApplyPingSettings(unsigned period, unsigned timeout) override
    {
        logger_->debug("onSessionControllerApplyPingSettings");
        send(ipc::DataChannelPingSettings{period, timeout});
    }

    void onSessionControllerForcePasteRequest() override
    {
        logger_->debug("onSessionControllerForcePasteRequest");
        send(ipc::ForcePasteRequest{});
    }

    // Unlike its neighbours, this one is sent without a debug line.
    void onSessionControllerInputFailChecking() override { send(ipc::InputFailStateRequest{}); }

    void onSessionControllerStartScreenBlanking() override
    {
        logger_->debug("onSessionControllerStartScreenBlanking");
        send(ipc::ScreenBlankingCommand{ipc::ScreenBlankingCommand::Command::Start});
    }

    void onSessionControllerStopScreenBlanking() override
    {
        logger_->debug("onSessionControllerStopScreenBlanking");
        send(ipc::ScreenBlankingCommand{ipc::ScreenBlankingCommand::Command::Stop});
    }

    void onSessionControllerDisableWallpaper() override
    {
        logger_->debug("onSessionControllerDisableWallpaper");
        send(ipc::WallpaperToggleCommand{ipc::WallpaperToggleCommand::Command::Disable});
    }

    void onSessionControllerRestoreWallpaper() override
    {
        logger_->debug("onSessionControllerRestoreWallpaper");
        send(ipc::WallpaperToggleCommand{ipc::WallpaperToggleCommand::Command::Restore});
    }

    // The settings are forwarded unchanged, with no check here.
    void onSessionControllerSetVideoSettings(ipc::SetVideoSettings const& settings) override
    {
        logger_->debug("onSessionControllerSetVideoSettings");
        send(settings);
    }

    // Disabling desktop duplication is sent as a request to use the screen server; enabling it,
    // below, sends UseDesktopDuplicaton.
    void onSessionControllerDisableDesktopDuplication() override
    {
        logger_->debug("onSessionControllerDisableDesktopDuplication");
        send(ipc::UseScreenServer{});
    }

    void onSessionControllerEnableDekstopDuplication() override
    {
        logger_->debug("onSessionControllerEnableDekstopDuplication");
        send(ipc::UseDesktopDuplicaton{});
    }

    void onSessionControllerSetCursor(float transparency) override
    {
        logger_->debug("onSessionControllerSetCursor");
        send(ipc::SetCursor{transparency});
    }

    void onSessionControllerEnableEndUserInput(bool enable) override
    {
        logger_->debug("onSessionControllerEnableEndUserInput");
        send(ipc::EnableEndUserInput{enable});
    }

private:
    // Wraps any message type in an IpcMessage and serializes it; without a delegate the message is
    // dropped silently.
    template <class Message>
    void send(Message const& message)
    {
        if (auto* delegate = getDelegate())
            delegate->sendMessageToRemoteControl(ipc::IpcMessage(message).ToString());
    }

    ISessionController& sessionController_;
    std::unique_ptr<common::ILogger> logger_ = common::ILogger::create("RcController");
    // Declared after logger_ and built from its raw pointer. Members initialize in declaration
    // order, so moving this above logger_ would hand the collector a logger not yet created.
    common::metrics::LocalSocketMetricsCollector metrics_{logger_.get()};
    // The last proxy received, whether it was sent or not; each new one is compared with it.
    ipc::ProxyInfo lastProxyInfo_;
    // Set when a new proxy is stored and cleared at the next decision, so each stored change is
    // acted on once.
    bool proxyInfoChanged_ = false;
};

} // namespace

std::unique_ptr<IRcController> createRcController(ISessionController& sessionController)
{
    return std::make_unique<RcController>(sessionController);
}

} // namespace corvale::service
