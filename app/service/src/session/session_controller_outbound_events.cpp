// The handlers of what the service reports while a session runs: chat lines
// and system messages for the session window, media signalling, the
// remote-control state, file transfers, machine figures, elevation, results
// of the technician's requests, and the customer's screen sharing. Each
// handler keeps the state; the rows say in which states it runs.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <utility>
#include <variant>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/util/encoding.h"
#include "persistence/json_persistence.h"
#include "protocol-composer/message_composer.h"
#include "protocol-composer/system_info_message.h"
#include "service-runtime/settings/build_settings.h"
#include "service/filemanager/ifile_manager.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"
#include "systeminfo/system_parameters.h"

namespace corvale::service {

namespace mc = messagecomposer;
namespace Health = common::metrics::Tag::Health;
using common::AttendedStopReasonType;
using interprocess::ipcmessages::ChatMessage;
using interprocess::ipcmessages::FatalError;
using interprocess::ipcmessages::ScreenShare;
using interprocess::ipcmessages::SystemMessage;

namespace {

// Who wrote a chat line: the customer (0, in this window) or the technician (1).
constexpr std::int16_t kCustomerSource = 0;
// onSendChatMessageToUi compares the MessageSource, cast to int16, with these values. A source
// that is neither one is shown as the technician's line but does not notify observers.
constexpr std::int16_t kTechnicianSource = 1;

// Merges several lambdas into one visitor, so that std::visit in onPickedUpSendServiceStatus gets
// a single overload set covering each ServiceStatus alternative.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Spelled out: clang deduces no aggregate's template arguments by itself.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Looks the name up by the enum's numeric value, so the table must follow the enum's order. For
// example, 1 gives "InitFailed", while a negative value or one of 6 or more gives "Unknown".
std::string fatalErrorTypeName(FatalError::Type type)
{
    static constexpr std::array<const char*, 6> kNames = {
        "MediaSessionFailure",   "InitFailed", "EventBlockSenderFailure", "DataChannelInitFailed",
        "DataChannelConnectionLost", "ZeroTrustVaultValidationFailed",
    };
    const auto value = static_cast<std::int32_t>(type);
    return value >= 0 && static_cast<std::size_t>(value) < kNames.size() ? kNames[static_cast<std::size_t>(value)]
                                                                         : "Unknown";
}

// Any value outside the three listed actions falls through to "Unknown".
std::string requiredActionName(FatalError::RequiredAction action)
{
    switch (action) {
    case FatalError::RequiredAction::Nothing:
        return "Nothing";
    case FatalError::RequiredAction::Restart:
        return "Restart";
    case FatalError::RequiredAction::StopSession:
        return "StopSession";
    }
    return "Unknown";
}

// Failures of the media path before the join are the network's, not the
// session's: nobody at the backend waits for them yet.
bool isNetworkFailure(FatalError::Type type)
{
    // Only these three kinds can be kept from the backend before the join; every other kind is
    // always reported.
    return type == FatalError::Type::MediaSessionFailure || type == FatalError::Type::DataChannelInitFailed ||
           type == FatalError::Type::DataChannelConnectionLost;
}

// Serializes any value persistence::json_serialize accepts. It is called only when the trace level
// is enabled, so the work is skipped otherwise.
template <class T>
std::string toJson(T const& value)
{
    std::string json;
    persistence::json_serialize(value, json);
    return json;
}

} // namespace

// Each handler here returns machine_.currentState(), so these rows never move the machine. They
// only choose in which states an event is handled at all.
void SessionController::addOutboundTransitions()
{
    using C = SessionController;
    // Registers one handler for every state in the list, saving a row per state.
    const auto add = [this](std::initializer_list<State> states, Event event, auto handler) {
        for (const auto state : states)
            machine_.add(state, event, handler);
    };
    constexpr auto Connecting = State::Connecting;
    constexpr auto Connected = State::Connected;
    constexpr auto PickedUp = State::PickedUp;

    // System messages are also shown in Disconnecting, so a last message can still reach the
    // window while the session ends.
    add({Connecting, Connected, PickedUp, State::Disconnecting}, Event::SendSystemMessageToUi,
        &C::onSendSystemMessageToUi);
    add({Connecting, Connected, PickedUp}, Event::SendChatMessageToUi, &C::onSendChatMessageToUi);
    add({Connected, PickedUp}, Event::SendChatHistory, &C::onSendChatHistoryToUi);
    add({PickedUp}, Event::SendChatMessage, &C::onPickedUpSendChatMessage);
    add({Connected, PickedUp}, Event::ReceiveMediaMessage, &C::onReceiveMediaMessage);
    add({Connected, PickedUp}, Event::SendMediaMessage, &C::onSendMediaMessage);
    add({Connected, PickedUp}, Event::ResetMediaConnection, &C::onSendResetMediaConnection);
    add({Connected, PickedUp}, Event::EventBlockSendingFailed, &C::onEventBlockSendingFailed);
    // Fatal errors are handled in Connecting too, where isNetworkFailure decides whether the
    // backend hears of them.
    add({Connecting, Connected, PickedUp}, Event::FatalErrorOccurence, &C::onFatalErrorOccurence);
    // A technician who has picked the session up asks for control too: the
    // request is answered in both states, never dropped unanswered.
    add({Connected, PickedUp}, Event::RemoteControlPermissionRequest, &C::onConnectedRemoteControlPermissionRequest);
    add({Connected, PickedUp}, Event::SendInputFailTrue, &C::onSendInputFailTrue);
    add({Connected, PickedUp}, Event::SendInputFailFalse, &C::onSendInputFailFalse);
    add({PickedUp}, Event::CustomerControllingAction, &C::onPickedUpCustomerControllingAction);
    add({PickedUp}, Event::ResetRcPause, &C::onResetRcPause);
    add({Connected, PickedUp}, Event::RdpWindowMinimized, &C::onRdpWindowMinimizedEvent);
    add({PickedUp}, Event::FileBrowserPermissionRequest, &C::onPickedUpFileBrowserPermissionRequest);
    add({PickedUp}, Event::FileBrowserPermissionResponse, &C::onPickedUpFileBrowserPermissionResponse);
    add({PickedUp}, Event::SendTransferGuid, &C::onPickedUpSendTransferGuid);
    add({PickedUp}, Event::FileSendRequest, &C::onFileSendRequestedEvent);
    add({PickedUp}, Event::FileSendCancelled, &C::onFileSendCancelledEvent);
    add({PickedUp}, Event::FileDownloadRequested, &C::onFileDownloadRequestedEvent);
    add({PickedUp}, Event::SendSystemInfo, &C::onPickedUpSendSystemInfo);
    add({PickedUp}, Event::SendProcessorUsage, &C::onPickedUpSendProcessorUsage);
    add({PickedUp}, Event::SendProcessPerformanceInfos, &C::onPickedUpSendProcessPerformanceInfos);
    add({PickedUp}, Event::SendNetworkUsage, &C::onPickedUpSendNetworkUsage);
    add({PickedUp}, Event::ReceiveStartSystemInfoPolling, &C::onPickedUpReceiveStartSystemInfoPolling);
    add({PickedUp}, Event::ReceiveStopSystemInfoPolling, &C::onPickedUpReceiveStopSystemInfoPolling);
    add({PickedUp}, Event::ClipboardChanged, &C::onPickedUpSendClipboardChanged);
    add({PickedUp}, Event::ForcePaste, &C::onPickedUpForcePasteEvent);
    add({PickedUp}, Event::Autologon, &C::onPickedUpAutologonEvent);
    add({PickedUp}, Event::SendH7MV4AutoLoginAvailable, &C::onPickedUpSendH7MV4AutoLoginAvailable);
    add({PickedUp}, Event::SendH7MV4AutoLoginUnavailable, &C::onPickedUpSendH7MV4AutoLoginUnavailable);
    add({PickedUp}, Event::SendServiceStatus, &C::onPickedUpSendServiceStatus);
    add({PickedUp}, Event::UACPresence, &C::onPickedUpUACPresence);
    add({PickedUp}, Event::StartRemotePrinting, &C::onPickedUpStartRemotePrinting);
    add({Connecting, Connected, PickedUp}, Event::CustomerScreenShareStateChanged,
        &C::onCustomerScreenShareStateChangedEvent);
    add({Connected, PickedUp}, Event::ScreenBlankingResult, &C::onScreenBlankingResult);
    add({Connected, PickedUp}, Event::WallpaperToggleResult, &C::onWallpaperToggleResult);
    add({Connecting, Connected, PickedUp}, Event::SelectScreenCapturerResult, &C::onSelectScreenCaptureResult);
    add({Connected, PickedUp}, Event::EndUserInputToggled, &C::onEndUserInputToggledEvent);
    add({Connected, PickedUp}, Event::DesktopSessionsChanged, &C::onDesktopSessionsChangedEvent);
    add({Connected, PickedUp}, Event::RequestChangeDesktopSession, &C::onRequestChangeDesktopSession);
}

// An empty message means composing failed: nothing goes to the connection and false is returned.
// True means the message was handed over, not that it was written. onSent reports the write when
// the connection calls it.
bool SessionController::sendComposed(Bytes const& message, common::IConnectionController::OnSent onSent) const
{
    if (message.empty())
        return false;
    connection_->requestSendMessage(message, std::move(onSent));
    return true;
}

void SessionController::collectElevationMetric(std::string const& tag) const
{
    // Every elevation metric carries the elevation flow id, so the steps of one elevation can be
    // matched.
    metrics_->addRecord(std::move(common::metrics::Record(tag).add("elevationFlowId", sessionParams_.GetElevationFlowId())));
}

// ---- the session window: system messages, chat lines, the history ----

SessionController::State SessionController::onSendSystemMessageToUi(common::SystemMessageType type,
                                                                    common::SystemMessage message,
                                                                    std::string messageId, std::int64_t time,
                                                                    std::vector<std::string> args)
{
    SystemMessage line;
    line.time = time;
    line.messageId = std::move(messageId);
    line.type = type;
    line.message = message;
    line.args = std::move(args);
    // Shown again when it comes again, but kept once.
    const bool known = std::any_of(systemMessageHistory_.begin(), systemMessageHistory_.end(),
                                   [&](SystemMessage const& kept) { return kept.messageId == line.messageId; });
    if (!known)
        systemMessageHistory_.push_back(line);
    // The line goes to the window from a posted task, after this handler has returned. A repeated
    // id is sent again even though it was kept only once.
    postTask([this, line] { sendToSessionWindow(line); });
    return machine_.currentState();
}

SessionController::State SessionController::onSendChatMessageToUi(std::string text, std::string messageId,
                                                                  std::int64_t time, MessageSource source,
                                                                  std::string sender, bool history)
{
    // Unlike system messages, a chat line whose id is already kept is dropped entirely, and the
    // window never sees it a second time.
    const bool known = std::any_of(chatHistory_.begin(), chatHistory_.end(),
                                   [&](ChatMessage const& kept) { return kept.messageId == messageId; });
    if (known)
        return machine_.currentState();

    const bool own = static_cast<std::int16_t>(source) == kCustomerSource;
    ChatMessage line;
    line.time = time;
    line.messageId = std::move(messageId);
    // The customer's own lines carry an empty sender; others keep the sender they came with.
    line.sender = own ? std::string() : std::move(sender);
    line.message.sensitive = text;
    line.ownMessage = own;
    line.history = history;
    // The window gets the line with the history flag as it arrived. The kept copy is marked as
    // history so a later replay shows it that way.
    postTask([this, line] { sendToSessionWindow(line); });

    chatHistory_.push_back(line);
    chatHistory_.back().history = true;
    // Only the technician's lines notify observers, with the text and whether it came as history.
    if (static_cast<std::int16_t>(source) == kTechnicianSource)
        notifyObservers(&ISessionControllerClient::onSessionControllerChatMessageReceived, text, history);
    return machine_.currentState();
}

SessionController::State SessionController::onSendChatHistoryToUi()
{
    // One line per moment: a system message wins over a chat line of the
    // same time.
    std::map<std::int64_t, interprocess::ipcmessages::IpcMessage> replay;
    // The map is keyed by time, and emplace never replaces an entry, so system messages, inserted
    // first, win a tie. For example, a system message at 1000 and chat lines at 1000 and 2000
    // replay as the system message, then the chat line at 2000, in time order.
    for (auto const& line : systemMessageHistory_)
        replay.emplace(line.time, line);
    for (auto const& line : chatHistory_)
        replay.emplace(line.time, line);
    for (auto const& [time, line] : replay)
        sendToSessionWindow(line);
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpSendChatMessage(std::string text)
{
    // Whether the message could be composed is not checked here.
    sendComposed(mc::ComposeSendChatMessage(sessionParams_.GetSessionId(), text));
    return machine_.currentState();
}

// ---- media signalling ----

SessionController::State SessionController::onReceiveMediaMessage(std::string message)
{
    logger_->trace("receive media message: '%s'", message.c_str());
    notifyObservers(&ISessionControllerClient::onSessionControllerMediaMessageReceived, message);
    return machine_.currentState();
}

SessionController::State SessionController::onSendMediaMessage(std::string message)
{
    logger_->trace("send media message: '%s'", message.c_str());
    sendComposed(mc::ComposeMediaMessage(sessionParams_.GetSessionId(), message));
    return machine_.currentState();
}

SessionController::State SessionController::onSendResetMediaConnection()
{
    sendComposed(mc::ComposeResetMediaConnection());
    return machine_.currentState();
}

// ---- failures of the other processes ----

SessionController::State SessionController::onEventBlockSendingFailed(std::string text)
{
    // The failure goes to the backend as a component failure of the event-block sender, with its
    // text.
    sendComposed(mc::ComposeComponentFailureMessage(FatalError::Type::EventBlockSenderFailure, text));
    return machine_.currentState();
}

SessionController::State SessionController::onFatalErrorOccurence(FatalError error)
{
    // The heartbeat task runs from onConnectingConnected until a stop or a timeout, so its id
    // stands for a joined session. For example, DataChannelConnectionLost in Connecting is counted
    // as NetworkError and not sent, while InitFailed in Connecting is counted and sent.
    const bool joined = heartbeatTaskId_ != common::kNoTaskId;
    const bool report = joined || !isNetworkFailure(error.type);
    metrics_->addErrorRecord(std::move(
        common::metrics::Record(report ? Health::FatalErrorPickedUp : Health::NetworkError)
            .add("message", error.message)
            .add("component",
                 std::string(error.component == FatalError::Component::RemoteControl ? "RemoteControl" : "Unknown"))
            .add("type", fatalErrorTypeName(error.type))
            .add("requiredAction", requiredActionName(error.requiredAction))));
    if (report)
        sendComposed(mc::ComposeComponentFailureMessage(error.type, error.message));

    // Both the StopSession and Restart actions stop the session, each with its own reason; Nothing
    // lets the session continue.
    switch (error.requiredAction) {
    case FatalError::RequiredAction::StopSession:
        queueEvent(Event::StopSession, AttendedStopReasonType::CriticalErrorSessionCanNotBeRestored);
        break;
    case FatalError::RequiredAction::Restart:
        queueEvent(Event::StopSession, AttendedStopReasonType::RcFailed);
        break;
    default:
        break;
    }
    return machine_.currentState();
}

// ---- remote control ----

SessionController::State SessionController::onConnectedRemoteControlPermissionRequest(std::string agentName)
{
    const std::string logonState = common::util::toString(logonState_);
    logger_->info("RemoteControl permission request. Actual logon state: %s", logonState.c_str());
    metrics_->addRecord(std::move(common::metrics::Record(Health::RemoteControlPermissionRequest)
                                      .add("version", std::string(common::util::programVersion()))));

    // A locked console or the login window means nobody can answer the prompt.
    const bool userPresent =
        logonState_ != common::util::LogonState::Lock && logonState_ != common::util::LogonState::Logon;
    if (userPresent) {
        // The flag lets sendRemoteControlPermissionResult send the customer's answer to the
        // backend later.
        notifyObservers(&ISessionControllerClient::onSessionControllerRemoteControlPermissionRequest, agentName);
        remoteControlPermissionPending_ = true;
        return machine_.currentState();
    }
    // Nobody can answer at a locked console or the login window.
    sendComposed(mc::ComposeRemoteControlPermissionMessage(false, true));
    metrics_->addRecord(std::move(common::metrics::Record(Health::RemoteControlPermissionResponse)
                                      .add("version", std::string(common::util::programVersion()))
                                      .add("result", std::string("nouser"))
                                      .add("logonstate", logonState)));
    return machine_.currentState();
}

SessionController::State SessionController::onSendInputFailTrue()
{
    // The remote-control state is recomputed with input failing and sent, passing false as
    // onSendInputFailFalse does.
    calculateAndSendCurrentRcState(RcStateChange::InputFailStarted, false);
    return machine_.currentState();
}

SessionController::State SessionController::onSendInputFailFalse()
{
    calculateAndSendCurrentRcState(RcStateChange::InputFailEnded, false);
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpCustomerControllingAction(bool inProgress)
{
    // The flag picks whether customer control started or ended.
    calculateAndSendCurrentRcState(
        inProgress ? RcStateChange::CustomerControllingStarted : RcStateChange::CustomerControllingEnded, false);
    return machine_.currentState();
}

SessionController::State SessionController::onResetRcPause()
{
    // The one change in this file sent with true as the second argument; observers are then asked
    // to reset their pause.
    calculateAndSendCurrentRcState(RcStateChange::PauseEnded, true);
    notifyObservers(&ISessionControllerClient::onSessionControllerResetRcPauseRequested);
    return machine_.currentState();
}

SessionController::State SessionController::onRdpWindowMinimizedEvent()
{
    logger_->info("Send RDP window minimized event back to the agent.");
    calculateAndSendCurrentRcState(RcStateChange::RdpWindowMinimized, false);
    return machine_.currentState();
}

// ---- the file browser and file transfers ----

SessionController::State SessionController::onPickedUpFileBrowserPermissionRequest()
{
    // The permission prompt pauses remote control. onPickedUpFileBrowserPermissionResponse ends
    // that pause whatever the answer.
    notifyObservers(&ISessionControllerClient::onSessionControllerFileBrowserPermissionRequested);
    calculateAndSendCurrentRcState(RcStateChange::PauseStarted, false);
    notifyObservers(&ISessionControllerClient::onSessionControllerPauseRcRequested);
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpFileBrowserPermissionResponse(bool declined)
{
    // Control resumes before the answer goes out, and only a grant is recorded in the session
    // params.
    calculateAndSendCurrentRcState(RcStateChange::PauseEnded, false);
    notifyObservers(&ISessionControllerClient::onSessionControllerResumeRcRequested);
    if (declined) {
        sendComposed(mc::ComposeFileBrowserPermissionResponse(FileBrowserPermission::Declined));
    } else {
        sessionParams_.SetFileBrowsePermission(true);
        sendComposed(mc::ComposeFileBrowserPermissionResponse(FileBrowserPermission::Granted));
    }
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpSendTransferGuid(common::FileTransferInfo info)
{
    // The upload start is announced with the whole transfer record.
    sendComposed(mc::ComposeUploadStartedMessage(sessionParams_.GetSessionId(), info));
    return machine_.currentState();
}

SessionController::State SessionController::onFileSendRequestedEvent(std::string path)
{
    // The file manager calls back with the prepared record, which is passed on to
    // requestSendFileTransferGuid.
    fileManager_.prepareFileSending(std::move(path), common::TransferType::ChatTransfer,
                                    [this](common::FileTransferInfo info) { requestSendFileTransferGuid(info); });
    return machine_.currentState();
}

SessionController::State SessionController::onFileSendCancelledEvent(std::string fileGuid)
{
    sendComposed(mc::ComposeCancelledMessage(sessionParams_.GetSessionId(), fileGuid));
    return machine_.currentState();
}

SessionController::State SessionController::onFileDownloadRequestedEvent(std::string fileGuid, std::string targetPath)
{
    // Progress comes on the network platform's thread: the record is updated in a task.
    fileManager_.downloadFile(fileGuid, targetPath, [this, fileGuid](common::FileTransferProgressInfo progress) {
        postTask([this, fileGuid, bytes = progress.transferredBytes] {
            fileManager_.updateFileProgress(fileGuid, bytes);
        });
    });
    // DownloadStarted goes to the backend right after the download is asked for, without waiting
    // for any progress.
    sendComposed(mc::ComposeDownloadStartedMessage(sessionParams_.GetSessionId(), fileGuid));
    return machine_.currentState();
}

// ---- machine figures ----

SessionController::State SessionController::onPickedUpSendSystemInfo(platform::SystemParameters report)
{
    // The level check skips serializing the whole report when trace logging is off.
    if (logger_->getLevel() <= common::LogLevel::trace)
        logger_->trace("send system info:\n%s\n", toJson(report).c_str());
    sendComposed(mc::ComposeSystemInfoMessage("SystemInfo", report));
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpSendProcessorUsage(double load)
{
    // The processor load is wrapped in ProcessorUsage and sent under that name.
    sendComposed(mc::ComposeSystemInfoMessage("ProcessorUsage", mc::ProcessorUsage{load}));
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpSendProcessPerformanceInfos(
    std::vector<platform::ProcessPerformanceInfo> infos)
{
    mc::PerformanceInfos performance{std::move(infos)};
    if (logger_->getLevel() <= common::LogLevel::trace)
        logger_->trace("send performance infos:\n%s\n", toJson(performance).c_str());
    sendComposed(mc::ComposeSystemInfoMessage("PerformanceInfos", performance));
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpSendNetworkUsage(platform::TrafficInfo traffic)
{
    if (logger_->getLevel() <= common::LogLevel::trace)
        logger_->trace("send network usage:\n%s\n", toJson(traffic).c_str());
    sendComposed(mc::ComposeSystemInfoMessage("TrafficInfo", traffic));
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpReceiveStartSystemInfoPolling()
{
    logger_->info("start system info polling");
    notifyObservers(&ISessionControllerClient::onSessionControllerSystemInfoStartPollRequestReceived);
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpReceiveStopSystemInfoPolling()
{
    logger_->info("stop system info polling");
    notifyObservers(&ISessionControllerClient::onSessionControllerSystemInfoStopPollRequestReceived);
    return machine_.currentState();
}

// ---- clipboard and logon ----

SessionController::State SessionController::onPickedUpSendClipboardChanged(std::string text)
{
    sendComposed(mc::ComposeClipboardChanged(text));
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpForcePasteEvent()
{
    notifyObservers(&ISessionControllerClient::onSessionControllerForcePasteRequest);
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpAutologonEvent(AutologonEvent event)
{
    sendComposed(mc::ComposeAutologonEventMessage(event));
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpSendH7MV4AutoLoginAvailable(std::wstring first,
                                                                                  std::wstring second)
{
    logger_->info("Sending v4 credentials available");
    sendComposed(
        mc::ComposeH7MV4AutoLoginAvailableMessage(common::util::toString(first), common::util::toString(second)));
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpSendH7MV4AutoLoginUnavailable()
{
    logger_->info("Sending v4 credentials unavailable");
    sendComposed(mc::ComposeH7MV4AutoLoginUnavailableMessage());
    return machine_.currentState();
}

// ---- elevation ----

SessionController::State SessionController::onPickedUpSendServiceStatus(ServiceStatus status)
{
    // The status name is made once and used both in the log and in the sent callback.
    const std::string name(toString(status));
    logger_->debug("send service status: %s", name.c_str());

    // Records a metric under the given tag with the reason text.
    const auto withReason = [this](std::string const& tag, const char* reason) {
        metrics_->addRecord(std::move(common::metrics::Record(tag).add("reason", std::string(reason))));
    };
    std::visit(Overloaded{
                   [&](CredentialsNeeded const& needed) {
                       // Needed records only the elevation metric. Wrong and non-admin credentials
                       // also record the service-mode metric with their reason, and any other
                       // reason records only that metric with "Unknown".
                       switch (needed.reason) {
                       case CredentialsNeeded::Needed:
                           collectElevationMetric(Health::ElevationCredentialsNeeded);
                           break;
                       case CredentialsNeeded::WrongCredentials:
                           collectElevationMetric(Health::ElevationUsernameOrPasswordIncorrect);
                           withReason(Health::ServiceModeElevationWrongCredentials, "UsernameOrPasswordIncorrect");
                           break;
                       case CredentialsNeeded::NotAnAdministrator:
                           collectElevationMetric(Health::ElevationNotAdminCredentialsProvided);
                           withReason(Health::ServiceModeElevationWrongCredentials, "NotAdminCredentialsProvided");
                           break;
                       default:
                           withReason(Health::ServiceModeElevationWrongCredentials, "Unknown");
                           break;
                       }
                   },
                   [&](WaitingForCustomerToAcceptUAC const&) {
                       collectElevationMetric(Health::ElevationWaitingForAccept);
                   },
                   [&](ElevationStarted const&) { collectElevationMetric(Health::ElevationStarted); },
                   [&](ElevationFailed const& failed) {
                       // As with credentials, a reason not listed records only the service-mode
                       // failure with "Unknown".
                       switch (failed.reason) {
                       case ElevationFailed::CustomerDeclined:
                           collectElevationMetric(Health::ElevationUacDeclined);
                           withReason(Health::ServiceModeElevationFailed, "CustomerDeclinedUac");
                           break;
                       case ElevationFailed::UnknownError:
                           collectElevationMetric(Health::ElevationUnknownError);
                           withReason(Health::ServiceModeElevationFailed, "UnknownErrorOccured");
                           break;
                       default:
                           withReason(Health::ServiceModeElevationFailed, "Unknown");
                           break;
                       }
                   },
                   [&](AlreadyElevated const&) { collectElevationMetric(Health::ElevationAlreadyElevated); },
               },
               status);

    // Once the elevated service is on its way this one ends, sent or not.
    const bool restartElevated = std::holds_alternative<ElevationStarted>(status);
    // The stop is queued from the callback, so the status message is handed to the connection
    // before the stop reaches the machine.
    sendComposed(mc::ComposeServiceStatus(status, sessionParams_.GetElevationFlowId()),
                 [this, name, restartElevated](bool) {
                     logger_->debug("Service status sent: %s", name.c_str());
                     if (restartElevated)
                         queueEvent(Event::StopSession, AttendedStopReasonType::RestartAsService);
                 });
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpUACPresence(bool inProgress)
{
    logger_->info("onPickedUpUACPresence inProgress: %d", inProgress ? 1 : 0);
    // Two failures are told apart: false from sendComposed means composing failed, and false in
    // the callback means the write failed.
    const bool sent = sendComposed(mc::ComposeUACPresence(inProgress), [this](bool written) {
        if (written)
            logger_->debug("UACPresence message sent");
        else
            logger_->error("Failed to send UACPresence message");
    });
    if (!sent)
        logger_->error("Failed to compose UACPresence message");
    return machine_.currentState();
}

// ---- results of the technician's requests ----

namespace {

// The logs of one kind of result reported to the technician.
struct ResultReport {
    // Logged when sendComposed returns false.
    const char* composeFailed;
    // Logged at debug when the connection reports the message written.
    const char* arrived;
    // Logged when the connection reports the write failed.
    const char* notSent;
};

// Sends a result through `send` (which returns whether the message could be
// composed) and logs whether it arrived.
template <typename Send>
void reportResult(common::ILogger& logger, ResultReport const& report, Send&& send)
{
    // report is copied into the callback, which may run after this call returns. The logger is
    // held by reference and must outlive the send.
    const bool composed = send([&logger, report](bool written) {
        if (written)
            logger.debug("%s", report.arrived);
        else
            logger.error("%s", report.notSent);
    });
    if (!composed)
        logger.error("%s", report.composeFailed);
}

} // namespace

SessionController::State SessionController::onScreenBlankingResult(bool blanked)
{
    logger_->info("Send screen blanking result back to the agent. Result: %s", blanked ? "Blanked" : "Not blanked");
    const ResultReport report{"Failed to compose BlankScreenResult message",
                              "Screen blank result successfully arrived to agent.",
                              "Failed to send the screen blanking result to the agent."};
    // The callback made by reportResult is moved into sendComposed, which decides whether it will
    // ever run.
    reportResult(*logger_, report, [&](auto arrived) {
        return sendComposed(mc::ComposeBlankScreenResultMessage(blanked), std::move(arrived));
    });
    return machine_.currentState();
}

SessionController::State SessionController::onWallpaperToggleResult(bool succeeded)
{
    logger_->info("Send wallpaper toggling result back to the agent. Result: %s", succeeded ? "Succeeded" : "Failed");
    const ResultReport report{"Failed to compose WallpaperResult message",
                              "Wallpaper setting result successfully arrived to agent.",
                              "Failed to send the wallpaper setting result to the agent."};
    reportResult(*logger_, report, [&](auto arrived) {
        return sendComposed(mc::ComposeWallpaperResultMessage(succeeded), std::move(arrived));
    });
    return machine_.currentState();
}

SessionController::State SessionController::onSelectScreenCaptureResult(SelectScreenCapturerResultEvent result)
{
    // Any capturer other than DesktopDuplication is logged as ScreenServer.
    logger_->info("Send selected screen capturer result back to the agent. Result: %s",
                  result.screenCapturer != SelectScreenCapturerResultEvent::DesktopDuplication ? "ScreenServer"
                                                                                                : "DesktopDuplication");
    const ResultReport report{"Failed to compose SelectScreenCapturerResult message",
                              "Selected screen capturer result successfully arrived to agent.",
                              "Failed to send the selected screen capturer result to the agent."};
    reportResult(*logger_, report, [&](auto arrived) {
        return sendComposed(mc::ComposeSelectScreenCapturerResultMessage(result), std::move(arrived));
    });
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpStartRemotePrinting(boost::filesystem::path file)
{
    // A relative path is made absolute against the process's current directory before it is sent.
    const auto absolute = boost::filesystem::absolute(file);
    sendComposed(mc::ComposeStartRemotePrinting(sessionParams_.GetSessionId(), absolute.string()),
                 [this](bool written) {
                     if (!written) {
                         logger_->error("Failed to send StartRemotePrinting.");
                         return;
                     }
                     logger_->debug("StartRemotePrinting result successfully arrived to agent.");
                     // The printing metric is recorded only when the message was written.
                     metrics_->addRecord(
                         common::metrics::Record(common::metrics::Tag::RemoteControlSession::RemotePrintingRequested));
                 });
    return machine_.currentState();
}

// ---- the customer's side of the screen sharing, end-user input, desktop sessions ----

SessionController::State SessionController::onCustomerScreenShareStateChangedEvent(ScreenShare share)
{
    const auto state = share.state;
    // Other screen-share states are ignored here and do not notify observers.
    if (state != ScreenShare::State::CustomerPaused && state != ScreenShare::State::CustomerResumed)
        return machine_.currentState();

    const bool paused = state == ScreenShare::State::CustomerPaused;
    sendComposed(mc::ComposeSendCustomerScreenShareCommand(
                     sessionParams_.GetSessionId(),
                     paused ? CustomerScreenSharingCommand::Pause : CustomerScreenSharingCommand::Resume,
                     remoteAccessType_),
                 [this, paused](bool written) {
                     // The backend's own event sets the status once the command
                     // arrived; until then the pause is sent again at the next pick-up.
                     if (!written)
                         sessionParams_.SetCustomerScreenShareStatus(paused);
                 });
    // Observers are told at once, without waiting for the command to be written.
    notifyObservers(&ISessionControllerClient::onSessionControllerScreenShare, state);
    return machine_.currentState();
}

SessionController::State SessionController::onEndUserInputToggledEvent(bool enabled)
{
    sendComposed(mc::ComposeEndUserInputToggleMessage(enabled));
    return machine_.currentState();
}

SessionController::State SessionController::onDesktopSessionsChangedEvent(DesktopSessions sessions)
{
    // The list goes out together with the desktop session currently in use.
    sendDesktopSessionInfo(sessions, currentDesktopSessionId_);
    return machine_.currentState();
}

SessionController::State SessionController::onRequestChangeDesktopSession(common::SessionId session)
{
    // Changing the desktop session is not possible here; the request is counted.
    metrics_->addRecord(std::move(common::metrics::Record(Health::DesktopSessionChangeRequested)
                                      .add("destinationDesktopSessionId", std::to_string(session.id()))));
    return machine_.currentState();
}

} // namespace corvale::service
