/*
 * Runs the UI process that connects over IPC to the Attended service. It wires the view's chat,
 * file, pause and call dialogs to outgoing messages, and applies incoming messages to the view and
 * the clipboard. Work coming from UI callbacks is posted onto one task queue before anything is
 * sent. A lost service connection is retried after a backoff pause; if it stays lost longer than
 * the configured wait, the process unregisters its launchd agent and quits. Shutdown runs in
 * order: quit marks the object as quitting and queues destroy as the queue's finishing task, then
 * destroy releases the helpers, stops IPC and ends the scheduler.
 */
#include "ui/ui_application.h"

#include <unistd.h>

#include "common/logging/ilog_manager.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/application_paths.h"
#include "common/util/assertion.h"
#include "common/util/crash.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/registration/session_window_agent.h"
#include "service-runtime/registration/launchd_registration.h"
#include "system-notices/screen_lock_notification_listener.h"

namespace corvale::ui {

namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;

constexpr char kDefaultTitle[] = "Helmora Remote Support";

const char* text(bool value)
{
    return value ? "true" : "false";
}

const char* stateName(ipc::ScreenShare::State state)
{
    // The entries are indexed by the enum's numeric value, so their order must match the enum. For
    // example, value 3 gives "CustomerStarted".
    static const char* const names[] = {"None",          "TechnicianStarted", "TechnicianEnded", "CustomerStarted",
                                        "CustomerEnded", "CustomerPaused",    "CustomerResumed"};
    const auto index = static_cast<std::int32_t>(state);
    // Any value outside the table, negative or past the last entry, is logged as "Unknown" and is
    // never used to index the array.
    return index >= 0 && index < static_cast<std::int32_t>(std::size(names)) ? names[index] : "Unknown";
}

// Builds a record whose state is CustomerEnded, which tells the view to drop the screen-sharing
// indicator when the service goes away.
ipc::DisplayChanged endedScreenShare()
{
    ipc::DisplayChanged record;
    record.state = ipc::ScreenShare::State::CustomerEnded;
    return record;
}

} // namespace

UiApplication::UiApplication(std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler,
                             common::IParams& params, IAppletUiProvider* view, IQtPlatform* platform,
                             UiApplicationOptions options)
    : common::Application(arguments, params),
      scheduler_(scheduler),
      queue_(scheduler.getTaskQueue("UiAppTask")),
      view_(view),
      platform_(platform),
      options_(std::move(options))
{
    // When no clock is injected, wall-clock time is used. Every timeout check reads time through
    // options_.now.
    if (!options_.now)
        options_.now = [] { return std::chrono::system_clock::now(); };
    // Seeding the last loss with the start time means the service wait also counts from startup
    // when the service was never reached.
    lastServiceLoss_ = options_.now();
    // An empty WorkFolder parameter falls back to the application's main path. init later switches
    // the working path to the user write path.
    auto workFolder = params.getValue("WorkFolder", "");
    if (workFolder.empty())
        workFolder = common::util::getApplicationMainPath().string();
    common::util::setWorkingPath(workFolder);
}

UiApplication::~UiApplication()
{
    // quit runs first, so destroy is queued before the members are released here. The controller,
    // helpers and queue are then reset in a fixed order, with the IPC controller last.
    quit();
    rebootListener_.reset();
    screenLockListener_.reset();
    clipboard_.reset();
    uiController_.reset();
    queue_.reset();
    logger_.reset();
    ipcController_.reset();
}

template <class Message>
void UiApplication::send(ApplicationType to, Message const& message)
{
    // If the IPC controller does not exist yet, which is the case before init, the message is
    // dropped without an error.
    if (ipcController_)
        ipcController_->send(to, ipc::IpcMessage(message).ToString());
}

void UiApplication::post(std::function<void()> work, std::chrono::milliseconds delay)
{
    // Adapts a plain function to the queue's task signature by ignoring the flag and index the
    // queue passes in.
    queue_->push([work = std::move(work)](bool&, std::size_t) { work(); }, delay);
}

bool UiApplication::init()
{
    const auto installationId = parameters().getValue("InstallationId", "");
    // From here on, relative paths resolve under the user write path, which replaces the work
    // folder set in the constructor.
    common::util::setWorkingPath(common::util::getUserWritePath());
    logger_ = common::ILogger::create("UiApplication");
    logger_->info("ui starting ====================================================================");
    logger_->info("application installation id: '%s'", installationId.c_str());
    logger_->info("Params: %s", parameters().toString().c_str());

    // IPC is created and starts connecting before the view is checked. So when init returns false,
    // a connection attempt is already under way.
    ipcController_ = createIpc(scheduler_, platform_, common::ToString(ApplicationType::AttendedUi));
    ipcController_->addObserver(this);
    ipcController_->connectToService(common::ToString(ApplicationType::Attended));

    if (!view_) {
        logger_->error("Ui provider could not be created properly.");
        return false;
    }
    view_->setTitle(parameters().getValue("Title", kDefaultTitle));
    view_->setApplicationCloser(this);
    // Window wiring is posted onto the queue once the view reports that it has been constructed,
    // because the chat window and the dialogs only exist after that.
    view_->setConstructedHandler([this] { post([this] { wireWindows(); }); });

    clipboard_ = std::make_unique<Clipboard>(scheduler_.getTaskQueue("clipboard"));
    clipboard_->setDelegate(this);

    uiController_ = std::make_unique<UiController>(*view_, *ipcController_, scheduler_.getTaskQueue("UiController"),
                                                   common::ILogger::create("Controller"));
    screenLockListener_ = common::IScreenLockNotificationListener::create(
        ApplicationType::Attended, *ipcController_, common::ILogger::create("ScreenLockNotificationListener"));
    rebootListener_ = IRebootListener::create([this](IRebootListener::RebootType type) { rebootByUser(type); });

    // When the process starts with customer screen sharing paused, the view is forced into the
    // paused state. onIpcClientConnected sets the pause button to match once the service connects.
    if (parameters().tryGetValueAs<bool>("CustomerPausedScreenSharing").value_or(false))
        view_->forcePauseCustomerScreenSharing();
    return true;
}

void UiApplication::wireWindows()
{
    auto* chat = view_->getChatWindow();
    // Each handler copies its arguments into a task posted on the queue, so the IPC send never
    // runs inside the UI callback itself.
    chat->setSendMessageHandler([this](std::string const& message) {
        post([this, message] {
            ipc::ChatMessage chatMessage;
            chatMessage.message.sensitive = message;
            chatMessage.ownMessage = true;
            send(ApplicationType::Attended, chatMessage);
        });
    });
    chat->setFileSendRequestHandler(
        [this](std::string const& path) { post([this, path] { send(ApplicationType::Attended, ipc::FileSendRequest{path}); }); });
    auto* container = chat->getMessageContainer();
    container->setCancelFileSendHandler([this](std::string const& guid) {
        post([this, guid] { send(ApplicationType::Attended, ipc::FileTransferCancelled{guid}); });
    });
    container->setDownloadFileHandler([this](std::string const& guid, std::string const& path) {
        post([this, guid, path] { send(ApplicationType::Attended, ipc::FileTransferDownload{guid, path}); });
    });
    // The last DisplayChanged record received is reused, with only its state changed. The view is
    // updated before the service is told, so the indicator reacts without waiting for IPC.
    chat->setPauseSessionHandler([this](bool paused) {
        post([this, paused] {
            lastScreenShare_.state = paused ? ipc::ScreenShare::State::CustomerPaused
                                            : ipc::ScreenShare::State::CustomerResumed;
            view_->sharedScreenChanged(lastScreenShare_);
            send(ApplicationType::Attended, ipc::ScreenShare{lastScreenShare_.state});
        });
    });
    if (auto* dialog = view_->getVoIpCallDialog())
        dialog->setEventHandler([this](IVoIpCallDialog::Event event, bool flag) { handleVoIpEvent(event, flag); });

    // A start from the shortcut asks for a PIN code first. Otherwise the chat window's status is
    // set to the opposite of RunOnce, so a run-once start leaves it false.
    if (parameters().tryGetValueAs<bool>("StartedFromShortcut").value_or(false)) {
        logger_->info("Showing join session dialog.");
        view_->showJoinSessionDialog([this](bool cancelled, std::string const& pinCode) {
            onPinCodeEntered(cancelled, pinCode, ApplicationType::Attended, true);
        });
    } else {
        chat->setWindowStatus(!parameters().tryGetValueAs<bool>("RunOnce").value_or(false));
    }
}

void UiApplication::onPinCodeEntered(bool cancelled, std::string const& pinCode, ApplicationType to,
                                     bool fromShortcut)
{
    post([this, cancelled, pinCode, to, fromShortcut] {
        // Cancelling the PIN dialog closes the UI as a customer close. This either asks the
        // service to close or quits directly when the service is not connected.
        if (cancelled) {
            closeRequest(UiCloseType::CustomerClose);
            return;
        }
        // The same event is logged at info level for a shortcut start and at debug level when the
        // service asked for the PIN.
        if (fromShortcut)
            logger_->info("Pin code entered.");
        else
            logger_->debug("Pin code entered.");
        ipc::CustomerJoinSessionRequest request;
        request.pinCode.sensitive = pinCode;
        send(to, request);
        view_->getChatWindow()->setWindowStatus(true);
        // Only a shortcut start enables the pause button here.
        if (fromShortcut)
            view_->setPauseButtonStatus(false);
    });
}

// ---- the service connection ----

void UiApplication::onIpcClientConnected(std::string const& peer)
{
    logger_->info("ipc client connected: '%s'", peer.c_str());
    // Only the Attended and LeaveBehindAttended peers count as the service. Any other peer is
    // logged and otherwise ignored.
    if (peer != common::ToString(ApplicationType::Attended)
        && peer != common::ToString(ApplicationType::LeaveBehindAttended))
        return;
    connected_ = true;
    // Resetting the retry state makes the next disconnect count as a first failure again, with a
    // fresh backoff.
    options_.serviceRetry.reset();
    if (parameters().tryGetValueAs<bool>("CustomerPausedScreenSharing").value_or(false) && view_)
        view_->setPauseButtonStatus(true);
}

void UiApplication::onIpcClientDisconnected(std::string const& peer)
{
    // Each failed attempt to reach the service ends here too: a loss is
    // worth a line, the attempts after it are not.
    const auto pause = options_.serviceRetry.next();
    // With the retry counter, one outage logs a single info line. Each later failed attempt to
    // reconnect logs only a trace line.
    if (options_.serviceRetry.failures() == 1)
        logger_->info("ipc client disconnected: '%s'", peer.c_str());
    else
        logger_->trace("ipc client disconnected: '%s'", peer.c_str());
    const auto now = options_.now();
    // The loss time is stamped only when the state changes from connected to disconnected.
    // Repeated failed attempts therefore measure the wait from the first loss, not from the latest
    // attempt.
    if (connected_) {
        lastServiceLoss_ = now;
        connected_ = false;
    }
    // rfind with position 0 is a prefix test, so the indicator is cleared for any peer whose name
    // starts with the Attended name.
    if (peer.rfind(common::ToString(ApplicationType::Attended), 0) == 0 && view_)
        view_->sharedScreenChanged(endedScreenShare());
    // For example, with a 30 s wait and a loss at t=0, a failure at t=31 s unregisters and quits
    // instead of scheduling another reconnect.
    if (now - lastServiceLoss_ > options_.serviceWait) {
        logger_->warning("Waiting for service connection timed out, service probably not running anymore");
        post([this] {
            unregisterYourself();
            quit();
        });
        return;
    }
    // The reconnect runs after the backoff pause and is skipped once quitting has started.
    post(
        [this] {
            if (ipcController_ && !quitting_)
                ipcController_->connectToService(common::ToString(ApplicationType::Attended));
        },
        pause);
}

void UiApplication::onIpcClientMessageReceived(ApplicationType const& from, std::string const& json)
{
    logger_->trace("ipc message received: '%s'", json.c_str());
    // Exactly one branch below handles the message, chosen by the first type it matches. The
    // call-related handling at the end runs for every message.
    const auto message = ipc::IpcMessage::FromString(json);
    // Clipboard sync is turned off before quitting. Unlike the other branches, quit is called
    // directly instead of being posted.
    if (message.get<ipc::QuitRequest>()) {
        if (clipboard_)
            clipboard_->enableClipboardSync(false);
        quit();
    } else if (auto const* request = message.get<ipc::EnableClipboardSyncRequest>()) {
        logger_->debug("Enable Clipboard sync: %s", text(request->enable));
        post([this, enable = request->enable] {
            if (clipboard_)
                clipboard_->enableClipboardSync(enable);
        });
    } else if (auto const* request = message.get<ipc::SetTextClipboardRequest>()) {
        logger_->debug("Set text to clipboard. Force paste event: %s", text(request->forcePaste));
        // The reply goes back to the sender of the request and repeats its forcePaste flag, after
        // the text has been placed on the clipboard.
        post([this, from, clipboardText = request->text.sensitive, forcePaste = request->forcePaste] {
            if (clipboard_)
                clipboard_->setTextToClipboard(clipboardText);
            send(from, ipc::SetTextClipboardResponse{forcePaste});
        });
    } else if (auto const* display = message.get<ipc::DisplayChanged>()) {
        logger_->debug("Redraw screen sharing indicator border");
        // The record is kept so that the pause handler in wireWindows can reuse its fields when
        // the customer pauses or resumes.
        lastScreenShare_ = *display;
        if (view_)
            view_->sharedScreenChanged(lastScreenShare_);
    } else if (auto const* diag = message.get<ipc::DiagCommand>()) {
        if (auto const* level = std::get_if<ipc::SetLogLevel>(&diag->command)) {
            if (auto* manager = common::ILogManager::getSingletonInstance())
                manager->setLevel(common::SinkType::File, level->level);
        } else if (std::holds_alternative<ipc::SimulateCrash>(diag->command)) {
            // Ends the process on purpose; nothing after this call runs.
            common::util::intentionallyCrashProcess();
        }
    } else if (auto const* share = message.get<ipc::ScreenShare>()) {
        logger_->debug("Customer screen share state: %s", stateName(share->state));
        if (share->state == ipc::ScreenShare::State::CustomerPaused && view_)
            view_->forcePauseCustomerScreenSharing();
    } else if (auto const* enabled = message.get<ipc::FileTransferEnabled>()) {
        if (view_)
            view_->setFileSendingEnabled(enabled->enable);
    } else if (message.get<ipc::RequestPinCodeRequest>()) {
        if (view_)
            view_->showJoinSessionDialog([this, from](bool cancelled, std::string const& pinCode) {
                onPinCodeEntered(cancelled, pinCode, from, false);
            });
    }
    handleVoIpIpcMessages(message);
}

// ---- closing ----

void UiApplication::closeRequest(UiCloseType type)
{
    logger_->debug("Close request");
    // The tray icon is hidden for every close type before the type is handled.
    if (view_)
        view_->getChatWindow()->getMessageContainer()->hideTrayIcon();
    switch (type) {
    case UiCloseType::Quit:
        post([this] { quit(); });
        break;
    case UiCloseType::CustomerClose:
        // When the service is connected, the UI only asks the service to end the session and does
        // not quit here. Without a connection it quits on its own.
        if (connected_)
            send(ApplicationType::Attended, ipc::CustomerCloseRequest{false});
        else
            post([this] { quit(); });
        break;
    default:
        BOOST_ASSERT_MSG(false, "Unhandled UiCloseType while closing");
        break;
    }
}

void UiApplication::close(CloseParameters parameters)
{
    // After destroy has run, close requests are ignored.
    if (destroyed_)
        return;
    if (parameters.confirmFirst() && view_) {
        // When confirmation is asked for, the requested close type is dropped: a confirmed dialog
        // always closes as a customer close, and a declined one does nothing.
        view_->showEndSessionConfirmationDialog([this](bool confirmed) {
            if (confirmed)
                closeRequest(UiCloseType::CustomerClose);
        });
        return;
    }
    closeRequest(parameters.type());
}

void UiApplication::quit()
{
    // A repeated call does nothing, so destroy is queued only once.
    if (quitting_)
        return;
    quitting_ = true;
    if (logger_)
        logger_->info("quit requested...");
    // destroy runs as the queue's finishing task rather than immediately, so the teardown happens
    // on the queue.
    queue_->finish([this](bool&, std::size_t) { destroy(); }, false);
}

void UiApplication::destroy()
{
    // The exchange guarantees the teardown body runs at most once, even if destroy were reached a
    // second time.
    if (destroyed_.exchange(true)) {
        BOOST_ASSERT_MSG(false, "UiApplication already destroyed!");
        return;
    }
    // The helpers are released before IPC is stopped, and the observer is removed first, so no
    // further IPC callbacks reach this object. The scheduler is ended last.
    uiController_.reset();
    clipboard_.reset();
    rebootListener_.reset();
    if (ipcController_) {
        ipcController_->removeObserver(this);
        ipcController_->disconnectAndStop();
    }
    if (logger_)
        logger_->info("ui over and out");
    logger_.reset();
    scheduler_.quit(0);
}

void UiApplication::unregisterYourself()
{
    // A process running as root unregisters from the all-users namespace, and any other user from
    // its own. The agent name is derived from the parameters.
    common::launchctl::unregisterAgent(::getuid() == 0 ? common::launchctl::AgentNamespace::AllUsers
                                                       : common::launchctl::AgentNamespace::PerUser,
                                       common::launchctl::sessionWindowAgentName(parameters()));
}

// ---- power-off and clipboard ----

void UiApplication::rebootByUser(IRebootListener::RebootType type)
{
    if (logger_)
        logger_->debug("sending reboot message to service, type: %s", rebootTypeName(type));
    const auto value = static_cast<std::int32_t>(type);
    ipc::RebootByUser message;
    // Values 0 to 3 are passed through unchanged. Any other value is sent as Restart; for example,
    // 7 becomes Restart.
    message.rebootType = value >= 0 && value <= 3 ? static_cast<ipc::RebootByUser::Type>(value)
                                                  : ipc::RebootByUser::Type::Restart;
    send(ApplicationType::Attended, message);
}

void UiApplication::onClipboardTextChanged(std::string const& changed)
{
    // Sent directly from the clipboard callback without posting onto the queue.
    ipc::ClipboardChanged message;
    message.text.sensitive = changed;
    send(ApplicationType::Attended, message);
}

// ---- the call flow ----

void UiApplication::handleVoIpIpcMessages(ipc::IpcMessage const& message)
{
    using Layout = IVoIpCallDialog::Layout;
    using Status = IVoIpCallDialog::CallStatus;
    auto* dialog = view_ ? view_->getVoIpCallDialog() : nullptr;
    // A new call request resets the dialog to the incoming layout with auto-decline, and clears
    // both mute states left over from an earlier call.
    if (auto const* requested = message.get<ipc::VoIpCallRequested>()) {
        callConnected_ = false;
        if (dialog) {
            dialog->setAgentName(requested->agentName);
            dialog->switchLayout(Layout::IncomingCall);
            dialog->setCallStatus(Status::Normal);
            dialog->showWindow();
            dialog->setAutoDecline();
            dialog->setAgentMicrophoneMuted(false);
            dialog->setMicrophoneMuted(false);
        }
    } else if (message.get<ipc::VoIpCallCanceled>()) {
        callConnected_ = false;
        if (dialog)
            dialog->close();
    } else if (message.get<ipc::VoIpCallConnected>()) {
        if (dialog) {
            dialog->switchLayout(Layout::Running);
            dialog->setCallStatus(Status::Normal);
        }
        // The microphone is enabled only after the connection is confirmed.
        callConnected_ = true;
        if (dialog)
            dialog->setMicrophoneEnabled(true);
    } else if (message.get<ipc::VoIpCallDisconnected>() || message.get<ipc::VoIpCallEnded>()) {
        callConnected_ = false;
        if (dialog) {
            dialog->switchLayout(Layout::Ended);
            dialog->setCallStatus(Status::CallLength);
        }
    } else if (auto const* mute = message.get<ipc::VoIpMicrophoneMuteStateChanged>()) {
        if (!dialog)
            return;
        // The remote flag decides which indicator changes. A change on the local side also
        // re-enables the microphone control that MicrophoneMuteToggled disabled while the toggle
        // was pending.
        if (mute->remote) {
            dialog->setAgentMicrophoneMuted(mute->muted);
        } else {
            dialog->setMicrophoneEnabled(true);
            dialog->setMicrophoneMuted(mute->muted);
        }
    }
}

void UiApplication::handleVoIpEvent(IVoIpCallDialog::Event event, bool flag)
{
    using Event = IVoIpCallDialog::Event;
    auto* dialog = view_ ? view_->getVoIpCallDialog() : nullptr;
    switch (event) {
    // This send is not posted; it runs directly in the dialog callback.
    case Event::WindowClosed:
        callConnected_ = false;
        send(ApplicationType::Attended, ipc::VoIpDialogClosed{});
        break;
    case Event::CallAccepted:
        post([this] { send(ApplicationType::Attended, ipc::VoIpCallAccepted{}); });
        // Accepting does not count as connected. The flag stays false until VoIpCallConnected
        // arrives, and the dialog shows the connecting layout meanwhile.
        callConnected_ = false;
        if (dialog) {
            dialog->switchLayout(IVoIpCallDialog::Layout::Connecting);
            dialog->setCallStatus(IVoIpCallDialog::CallStatus::Normal);
        }
        break;
    case Event::CallDeclined:
        callConnected_ = false;
        if (dialog)
            dialog->close();
        // The flag selects the reply: true sends VoIpCallMissed and false sends VoIpCallDeclined.
        post([this, flag] {
            if (flag)
                send(ApplicationType::Attended, ipc::VoIpCallMissed{});
            else
                send(ApplicationType::Attended, ipc::VoIpCallDeclined{});
        });
        break;
    case Event::MicrophoneMuteToggled:
        post([this] {
            // During a connected call, the microphone control is disabled until the service
            // reports the new mute state.
            if (auto* current = view_ ? view_->getVoIpCallDialog() : nullptr; current && callConnected_)
                current->setMicrophoneEnabled(false);
            send(ApplicationType::Attended, ipc::VoIpToggleMicrophoneMute{});
        });
        break;
    case Event::HungUp:
        callConnected_ = false;
        // The ended layout is shown on the queue, together with the hang-up message, while the
        // flag is cleared at once.
        post([this] {
            if (auto* current = view_ ? view_->getVoIpCallDialog() : nullptr) {
                current->switchLayout(IVoIpCallDialog::Layout::Ended);
                current->setCallStatus(IVoIpCallDialog::CallStatus::CallLength);
            }
            send(ApplicationType::Attended, ipc::VoIpCallHungUp{});
        });
        break;
    default:
        break;
    }
}

} // namespace corvale::ui
