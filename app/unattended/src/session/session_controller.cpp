/*
 * Drives the unattended agent's link to its backend and the work that hangs off it.
 * Connection-controller callbacks (opening, connected, interrupted, disconnected, message) feed
 * in; backend JSON commands are dispatched by their "Type" member. A device-token or company-token
 * acceptance starts the heartbeat loop and sets authenticated_, and a watchdog armed on connect
 * reconnects if neither arrives in time. Heartbeats, update checks, UI-answer waits and installs
 * run as tasks on queue_. The flags inRcSession_, paramsDownloadInFlight_, requestBeforeStart_ and
 * pendingStart_ coordinate remote-session requests with each other and with update installation,
 * and IPC requests from the menu-bar processes start joins, uninstalls and proxy logins.
 */
#include "unattended/session/session_controller.h"

#include <algorithm>
#include <array>
#include <utility>

#include <openssl/evp.h>
#include <rapidjson/document.h>

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/task_clock.h"
#include "common/util/encoding.h"
#include "common/util/strings.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "jsontext/parse.h"
#include "persistence/json_persistence.h"
#include "qtplatform/iproxy_authenticator.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/params/secret_parameters.h"
#include "service-runtime/settings/build_settings.h"
#include "systeminfo/system_information.h"
#include "unattended/applet/iapplet_controller.h"
#include "unattended/migration/iquenlo_migration_controller.h"
#include "unattended/networkchecker/inetwork_checker_process.h"
#include "unattended/rest/iapi_endpoint_calls.h"
#include "unattended/ui/iuser_interface_controller.h"
#include "unattended/updatecontroller/iupdate_controller.h"
#include "unattended/wire/authorization_header.h"
#include "unattended/wire/framing.h"

namespace corvale::unattended {

namespace {

using common::UnattendedStopReasonType;
using DisconnectReason = SessionController::DisconnectReason;
namespace messages = interprocess::ipcmessages;
namespace tags = common::metrics::Tag::Unattended;

constexpr const char* kConnectionSuffix = "/UnattendedConnection.ashx";
// Both migration messages are logged and also sent back to the backend as the result's
// ErrorMessage, with exit code 0 given to sendMigrateToQuenloResult.
constexpr const char* kMigrationInProgress = "A MigrateToQuenlo operation is still in progress";
constexpr const char* kMigrationEmptyUrl = "Empty URL parameter provided for MigrateToQuenlo";
// 86400000 ms is 24 hours: the update-check period when no period parameter is set, and the
// fallback when a configured period reads as 0.
constexpr std::uint64_t kDefaultUpdatePeriodMs = 86400000;
// Ten years: far longer periods would overflow the scheduler's clock and
// come due at once.
constexpr std::uint64_t kLongestUpdatePeriodMs = 315360000000;

// The parsed text of a backend command, read once and then as each record.
class CommandText {
public:
    // The text is parsed exactly once. parsed_ keeps the outcome, so every later read on
    // unparseable text fails at once without parsing again.
    explicit CommandText(std::string const& text) : parsed_(static_cast<bool>(jsontext::parse(document_, text))) {}

    // The same parsed document is read into any record type: first into MessageType to learn the
    // command's name, then into the command's own record. Returns false if parsing failed or the
    // record does not deserialize.
    template <class Record>
    bool read(Record& record) const
    {
        return parsed_ && persistence::json_deserialize(document_, record);
    }

private:
    // The parsed tree that every read deserializes from.
    rapidjson::Document document_;
    // False when the text was not valid JSON; read then always returns false.
    bool parsed_;
};

// Whether `from` is one of the agent's menu-bar processes.
bool isMenuBar(common::ApplicationType from)
{
    // Used to refuse IPC requests from any other application type.
    return from == common::ApplicationType::UnattendedUi || from == common::ApplicationType::CustomerAttendedAppUi;
}

// Copies the text's bytes, without a terminator, into the byte vector the connection's send call
// takes.
std::vector<std::uint8_t> bytesOf(std::string const& text)
{
    return {text.begin(), text.end()};
}

// A backend text as a log line may show it: the values of secret members
// (tokens) masked, also in a text that does not parse.
std::string loggable(std::string const& text)
{
    return common::maskSecretParameters(text);
}

// The agent's state as a metric, with the build's version.
common::metrics::Record stateRecord(std::string tag)
{
    // State metrics (Idle, InSession) all carry the running build's version under "version".
    return common::metrics::Record(std::move(tag)).add("version", std::string(common::util::programVersion()));
}

} // namespace

// Hashes the token with SHA-256 and keeps only the first 4 digest bytes as lowercase hex, so a
// nonempty token yields 8 hex characters that metrics can compare without holding the token. An
// empty token or a failed digest yields an empty string.
std::string tokenFingerprint(std::string_view token)
{
    if (token.empty())
        return {};
    // Sized for the largest digest; only the first 4 bytes are ever read.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The length check keeps the 4-byte span inside the bytes the digest actually wrote.
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length < 4)
        return {};
    return common::util::bytesToLowercaseHex(std::span<const unsigned char>(digest.data(), 4));
}

// Reference parameters are kept as references and must outlive the controller; unique_ptr
// parameters become owned. userInterface_ is used through expired() and lock(), so the UI
// controller can go away while this object lives. The clock falls back to the steady clock when
// the options give none, and both heartbeat timestamps start at construction time.
SessionController::SessionController(
    quickview::ISystemInfo& systemInfo, filemanager::IFileManagerProcess& fileManager,
    terminal::ITerminalProcess& terminal, regedit::IRegistryEditorProcess& registryEditor,
    servicemanager::IServiceManagerProcess& serviceManager,
    common::networkchecker::INetworkCheckerProcess& networkChecker,
    IExternalFeatureModuleController& externalFeatureModules, std::unique_ptr<common::ITaskQueue> queue,
    std::unique_ptr<common::IConnectionController> connection, std::unique_ptr<IAppletController> appletController,
    std::unique_ptr<IUpdateController> updateController, std::unique_ptr<IApiEndpointCalls> api,
    std::unique_ptr<platform::SystemInformation> systemInformation, std::unique_ptr<common::AddressInfo> addressInfo,
    std::unique_ptr<IDeviceTokenHandler> deviceTokenHandler,
    std::unique_ptr<IQuenloMigrationController> migrationController,
    std::shared_ptr<IUserInterfaceController> userInterface, common::ISafeStore& safeStore,
    interprocess::IIpcController& ipc, common::IParams& params, IProxyAuthenticator& proxyAuthenticator,
    Options options)
    : systemInfo_(systemInfo),
      fileManager_(fileManager),
      terminal_(terminal),
      registryEditor_(registryEditor),
      serviceManager_(serviceManager),
      networkChecker_(networkChecker),
      externalFeatureModules_(externalFeatureModules),
      queue_(std::move(queue)),
      connection_(std::move(connection)),
      appletController_(std::move(appletController)),
      updateController_(std::move(updateController)),
      api_(std::move(api)),
      systemInformation_(std::move(systemInformation)),
      addressInfo_(std::move(addressInfo)),
      deviceTokenHandler_(std::move(deviceTokenHandler)),
      migrationController_(std::move(migrationController)),
      userInterface_(userInterface),
      safeStore_(safeStore),
      ipc_(ipc),
      params_(params),
      proxyAuthenticator_(proxyAuthenticator),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : common::ITaskClock::steady()),
      logger_(common::ILogger::create("SessionControllerUnattended")),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get())),
      lastHeartbeatReceived_(clock_->now()),
      lastOnlineLog_(clock_->now())
{
    // Each registration made here is undone in the destructor.
    connection_->setDelegate(this);
    systemInfo_.setDelegate(this);
    ipc_.addObserver(this);
    // The event bus comes from the options when one is given, else the process-wide instance. The
    // handler captures this, so the subscription handle is kept in subscriptions_ and dropped in
    // the destructor.
    auto& bus = options_.eventBus ? *options_.eventBus : common::events::IEventBus::instance();
    subscriptions_.push_back(bus.subscribeAndNotify<common::events::LogonSessionChangeEvent>(
        std::function<void(std::shared_ptr<common::events::LogonSessionChangeEvent>)>(
            [this](std::shared_ptr<common::events::LogonSessionChangeEvent> event) {
                handleSessionChangeEvent(event);
            })));
    // Headers are ready before the first start, built without logging token values.
    loadConnectionHeaders(false);
}

// Heartbeat stops first, so a heartbeat task that still runs returns without sending.
SessionController::~SessionController()
{
    logger_->info("stop heartbeat checking");
    heartbeatRunning_ = false;
    // The queue is told to finish before the controllers that queued tasks call into are released.
    queue_->finish(common::EMPTY_TASK, true);
    // A migration's result may arrive on the installer's thread: the
    // migration ends first, while the link it reports over still exists.
    migrationController_.reset();
    // IPC observation and the connection delegate are removed before the connection is destroyed,
    // so no callback reaches a half-destroyed controller.
    ipc_.removeObserver(this);
    connection_->setDelegate(nullptr);
    connection_.reset();
    systemInfo_.setDelegate(nullptr);
    // The token handler is optional, so it is checked before its delegate is cleared.
    if (deviceTokenHandler_)
        deviceTokenHandler_->setDelegate(nullptr);
    // The applet controller and the event subscriptions go last.
    appletController_.reset();
    subscriptions_.clear();
}

// ---- the link ----

void SessionController::loadConnectionHeaders(bool log)
{
    // The header is rebuilt from the parameters on every call, so a token stored since the last
    // call is the one presented.
    const auto header = authorizationHeaderFrom(params_);
    std::string json;
    persistence::json_serialize(header, json);
    // Cleared first so an old Authorization value never stays beside the new one; the header's
    // JSON is Base64-encoded as the value.
    connection_->clearConnectionHeader();
    connection_->addToConnectionHeader("Authorization", common::util::toBase64(json));
    // Only when asked: token values go through loggableParameterValue and the header JSON through
    // maskSecretParameters before logging.
    if (log) {
        logger_->info("Unattended connection request. CompanyToken: %s, DeviceToken: %s, Connection Header: %s",
                      common::loggableParameterValue("CompanyToken", params_.getValue("CompanyToken", "")).c_str(),
                      common::loggableParameterValue("DeviceToken", params_.getValue("DeviceToken", "")).c_str(),
                      common::maskSecretParameters(json).c_str());
    }
}

bool SessionController::mayOpenLinkTo(std::string const& url, std::string_view purpose) const
{
    if (common::util::hasScheme(url, "https") || common::util::hasScheme(url, "wss"))
        return true;
    logger_->error("Refused to %s '%s': the link opens only over TLS (https:// or wss://)",
                   std::string(purpose).c_str(), common::util::escapedForLog(url).c_str());
    return false;
}

// A refused URL starts nothing and logs no headers.
void SessionController::startSession(std::string const& url)
{
    logger_->info("start session");
    if (!mayOpenLinkTo(url, "open the link to"))
        return;
    loadConnectionHeaders(true);
    connection_->requestStart(url);
}

// Headers are reloaded, with logging, before the restart. Heartbeat timeout, the authentication
// watchdog, a device-token update and the Reconnect command all reconnect this way.
void SessionController::requestReconnect()
{
    logger_->warning("reconnect start");
    loadConnectionHeaders(true);
    connection_->requestRestart();
}

// Only the first call takes effect: stopReason_ still at None means not yet stopped, and every
// later call just logs the reason already kept.
void SessionController::stopSession(common::UnattendedStopReasonType const& reason)
{
    logger_->info("Stop session called. Reason: %s", common::toString(reason).c_str());
    if (stopReason_ != UnattendedStopReasonType::None) {
        logger_->debug("Stop session has already called. Reason: %s", common::toString(stopReason_).c_str());
        return;
    }
    stopReason_ = reason;
    logger_->info("stop heartbeat checking");
    heartbeatRunning_ = false;
    // Stopping the heartbeat flag first ends the loop at its next tick; the stop itself passes an
    // empty string.
    connection_->requestStop("");
}

void SessionController::onConnectionControllerOpening()
{
    // Every opening, the controller's own reconnects included, carries the
    // token stored last.
    loadConnectionHeaders(false);
}

// On connect the offline time is cleared, a device update goes out, the UI is told "connected",
// network tests run and the ThingName goes to the external modules.
void SessionController::onConnectionControllerConnected(std::string const&, std::uint16_t, std::wstring const&,
                                                        std::wstring const&, std::string const&)
{
    offlineSince_.reset();
    sendDeviceUpdate(false);
    notifyUiAboutConnectionChange(true, false);
    networkChecker_.runTests();
    externalFeatureModules_.thingNameUpdated(params_.getValue("ThingName", ""));
    // Authentication watchdog: one run (reschedule is never set) after authenticationWatchdog. If
    // no token-accepted command has set authenticated_ by then, it reconnects.
    queue_->push(
        [this](bool&, std::size_t) {
            if (authenticated_)
                return;
            logger_->warning("Backend authentication timed out, reconnecting...");
            requestReconnect();
        },
        options_.timings.authenticationWatchdog);
}

// Shown to the UI as connected-but-interrupted, and network tests are run again.
void SessionController::onConnectionControllerInterrupted()
{
    notifyUiAboutConnectionChange(true, true);
    networkChecker_.runTests();
}

// Back from an interruption: the UI shows connected and the device details are sent again.
void SessionController::onConnectionControllerResumed()
{
    notifyUiAboutConnectionChange(true, false);
    sendDeviceUpdate(false);
}

// Mapping: connected false gives Disconnected whatever interrupted is; (true, true) gives
// Interrupted; (true, false) gives Connected. deviceId is set only when ThingName exists.
void SessionController::notifyUiAboutConnectionChange(bool connected, bool interrupted)
{
    messages::ConnectionStateChanged changed;
    changed.state = !connected    ? messages::ConnectionStateChanged::State::Disconnected
                    : interrupted ? messages::ConnectionStateChanged::State::Interrupted
                                  : messages::ConnectionStateChanged::State::Connected;
    if (params_.hasValue("ThingName"))
        changed.deviceId = params_.getValue("ThingName", "");
    sendToUi(changed);
}

// Nothing is reported while the connection will reconnect; otherwise the kept stopReason_ is
// reported.
void SessionController::reportDone(bool reconnect)
{
    if (!reconnect)
        reportDone(stopReason_);
}

// Reported only when a delegate is set.
void SessionController::reportDone(common::UnattendedStopReasonType type)
{
    if (hasDelegate())
        getDelegate()->onSessionControllerDone(common::UnattendedStopReason(type));
}

// offlineSince_ is set at the first disconnect only and kept through later ones until a connect
// clears it, so it marks when the offline spell began.
void SessionController::onConnectionControllerDisconnected(bool reconnect, DisconnectReason reason,
                                                           std::string const& details)
{
    if (!offlineSince_)
        offlineSince_ = clock_->now();
    // These three reasons turn the stop into an uninstall before the reason is logged and
    // reported.
    const bool uninstall = reason == DisconnectReason::PublicKeyAndCompanyIdMismatch ||
                           reason == DisconnectReason::DeviceManagementNotAvailable ||
                           reason == DisconnectReason::NotAuthorized;
    if (uninstall)
        stopReason_ = UnattendedStopReasonType::UninstallRequest;
    notifyUiAboutConnectionChange(false, false);
    authenticated_ = false;
    logger_->info("stop heartbeat checking");
    heartbeatRunning_ = false;
    logger_->info("Unattended disconnected. Stop reason: %s", common::toString(stopReason_).c_str());

    switch (reason) {
    // Too many reconnects become an irrecoverable error, unless an update is in progress; then the
    // earlier stop reason is kept.
    case DisconnectReason::TooManyReconnect:
        if (!updateController_->isUpdateInProgress())
            stopReason_ = UnattendedStopReasonType::IrrecoverableError;
        reportDone(reconnect);
        return;
    case DisconnectReason::PublicKeyAndCompanyIdMismatch:
    case DisconnectReason::DeviceManagementNotAvailable:
        // With the UI gone, no notice can be shown and the agent reports done at once.
        if (userInterface_.expired()) {
            logger_->warning("Cannot notify UI, proceeding with uninstall");
            reportDone(reconnect);
            return;
        }
        if (reason == DisconnectReason::PublicKeyAndCompanyIdMismatch)
            sendToUi(messages::PublicKeyAndCompanyIdMismatch{});
        else
            sendToUi(messages::DeviceManagementNotAvailable{});
        // The menu-bar process's answer ends the agent; without one, this
        // wait does. Whichever comes first reports done, the other nothing.
        if (uiAnswerTask_)
            queue_->cancel(*uiAnswerTask_);
        // uiAnswerTask_ holds the pending wait's id, so a repeated disconnect replaces the old
        // wait and onUninstallNoticeAnswered can cancel it. uiAnswered_ makes sure that only one
        // of the two reports.
        uiAnswerTask_ = queue_->push(
            [this, reconnect](bool&, std::size_t) {
                uiAnswerTask_.reset();
                if (uiAnswered_)
                    return;
                uiAnswered_ = true;
                logger_->warning("UI did not respond in time, proceeding with uninstall");
                reportDone(reconnect);
            },
            options_.timings.uiAnswerWait);
        return;
    // Once sslErrorReported_ is set, later disconnects for this reason return without showing or
    // reporting anything. Without a UI, done is reported.
    case DisconnectReason::ProvisioningSslErrorOccurred:
        if (sslErrorReported_)
            return;
        if (userInterface_.expired()) {
            reportDone(reconnect);
            return;
        }
        sendToUi(messages::ProvisioningSslError{details});
        sslErrorReported_ = true;
        return;
    // Every other reason reports done, unless the connection will reconnect.
    default:
        reportDone(reconnect);
        return;
    }
}

// Each frame is turned into text and handled as one backend command.
void SessionController::onConnectionControllerMessageReceived(std::vector<std::uint8_t> const& message)
{
    onMessageReceived(messageText(message));
}

// The UI is asked for credentials with the connection's description; the answer comes back as a
// ProxyPasswordResponse.
void SessionController::onConnectionControllerRequestProxyCredentials(std::string const& description)
{
    logger_->debug("Requesting Proxy Credentials");
    sendToUi(messages::ProxyPasswordRequest{description, ""});
}

// The timeout, period and online-log period come from parameters, with defaults of 20000 ms, 3000
// ms and 60 min. With defaults and no Heartbeat from the backend, checks run at 3, 6 … 18 s (under
// 20), and the 7th tick at 21 s reconnects.
void SessionController::startHeartbeatChecking()
{
    logger_->info("start heartbeat checking");
    heartbeatRunning_ = true;
    lastHeartbeatReceived_ = clock_->now();
    lastOnlineLog_ = clock_->now();
    const auto timeout =
        std::chrono::milliseconds(params_.tryGetValueAs<unsigned>("HeartbeatTimeoutInMs").value_or(20000));
    const auto period = std::chrono::milliseconds(params_.tryGetValueAs<unsigned>("HeartbeatPeriodInMs").value_or(3000));
    const auto onlineLogPeriod = std::chrono::minutes(params_.tryGetValueAs<unsigned>("OnlineLogPeriodInM").value_or(60));
    queue_->push(
        [this, timeout, onlineLogPeriod](bool& reschedule, std::size_t) {
            // A loop stopped while waiting returns without sending.
            if (!heartbeatRunning_)
                return;
            sendHeartbeat();
            const auto now = clock_->now();
            if (now - lastHeartbeatReceived_ >= timeout) {
                logger_->warning("heartbeat timeout");
                // It reconnects without rescheduling; authentication starts a new loop.
                requestReconnect();
                return;
            }
            if (now - lastOnlineLog_ > onlineLogPeriod) {
                lastOnlineLog_ = now;
                logger_->debug("Connection is online.");
            }
            // The loop continues only while the flag holds, so stopSession or a disconnect ends it
            // at the next tick.
            reschedule = heartbeatRunning_;
        },
        period);
}

// Sent only while the connection exists (the destructor resets it) and the record serialized; no
// completion callback is given.
template <class Record>
void SessionController::sendRecord(Record const& record) const
{
    std::string json;
    if (connection_ && persistence::json_serialize(record, json))
        connection_->requestSendMessage(bytesOf(json), nullptr);
}

void SessionController::addMetric(common::metrics::Record record) const
{
    metrics_->addRecord(std::move(record));
}

void SessionController::sendHeartbeat()
{
    sendRecord(h7mcommands::HeartBeatMsg{});
}

void SessionController::sendUninstallRequested() const
{
    sendRecord(h7mcommands::UninstallRequested{});
}

// The backend receives the text as an UnattendedError message.
void SessionController::onFatalErrorOccurred(std::string const& message)
{
    h7mcommands::UnattendedError error;
    error.Message = message;
    sendRecord(error);
}

void SessionController::persistDeviceToken(std::string const& token) const
{
    params_.setValue("DeviceToken", token, false);
}

// ---- the backend's commands ----

void SessionController::onMessageReceived(std::string const& text)
{
    // The message is parsed once; the name comes from MessageType, and then the branch reads its
    // own record from the same parse. Each branch acts only if its record reads, and unknown types
    // are ignored.
    const CommandText command(text);
    h7mcommands::MessageType type;
    if (!command.read(type)) {
        // Unparseable text is logged with secret members masked.
        logger_->error("unable to parse message: '%s'", loggable(text).c_str());
        return;
    }
    logger_->trace("typed message received: '%s'", type.Type.c_str());
    const std::string& name = type.Type;

    if (name == "Heartbeat") {
        h7mcommands::HeartBeatMsg heartbeat;
        if (command.read(heartbeat))
            lastHeartbeatReceived_ = clock_->now();
    } else if (name == "DeviceTokenAccepted") {
        h7mcommands::DeviceTokenAccepted accepted;
        if (command.read(accepted))
            onDeviceTokenAccepted();
    } else if (name == "CompanyTokenAccepted") {
        h7mcommands::CompanyTokenAccepted accepted;
        if (command.read(accepted))
            onCompanyTokenAccepted(accepted);
    } else if (name == "DownloadApplet") {
        h7mcommands::DownloadApplet download;
        if (command.read(download))
            startRCSession(download);
    } else if (name == "UpdateYourself") {
        h7mcommands::UpdateYourself update;
        if (command.read(update))
            onUpdateYourself(update);
    } else if (name == "UninstallYourself") {
        h7mcommands::UninstallYourself uninstall;
        if (command.read(uninstall)) {
            logger_->info("UninstallYourself - Arrived");
            stopSession(UnattendedStopReasonType::UninstallRequest);
        }
    } else if (name == "SetDeviceName") {
        h7mcommands::SetDeviceName rename;
        if (command.read(rename)) {
            params_.setValue("DeviceName", rename.DeviceName, false);
            sendDeviceUpdate(false);
        }
    } else if (name == "UpdateDeviceToken") {
        h7mcommands::UpdateDeviceToken update;
        if (command.read(update))
            onUpdateDeviceToken(update);
    } else if (name == "Reconnect") {
        h7mcommands::Reconnect reconnect;
        if (!command.read(reconnect))
            logger_->error("Unable to parse Reconnect command: %s", loggable(text).c_str());
        else
            onReconnect(reconnect);
    } else if (name == "MigrateToQuenlo") {
        // Checked before parsing, so a second request is answered (exit code 0 with the
        // in-progress message) even if it is malformed.
        if (migrationInProgress_) {
            logger_->error("%s", kMigrationInProgress);
            sendMigrateToQuenloResult(0, kMigrationInProgress);
            return;
        }
        h7mcommands::MigrateToQuenlo migrate;
        if (!command.read(migrate))
            logger_->error("Unable to parse MigrateToQuenlo command: %s", loggable(text).c_str());
        else
            migrateToQuenlo(migrate);
    }
}

void SessionController::onDeviceTokenAccepted()
{
    // The command carries no token: the one presented is stored again.
    const auto token = params_.getValue("DeviceToken", "");
    persistDeviceToken(token);
    logger_->info("Unattended device token accepted. DeviceToken: %s",
                  common::loggableParameterValue("DeviceToken", token).c_str());
    // Session marked established and heartbeat started; authenticated_ is set last, which disarms
    // the watchdog.
    addMetric(stateRecord(tags::UnattendedStateIdle));
    connection_->sessionEstablished();
    startHeartbeatChecking();
    authenticated_ = true;
}

void SessionController::onCompanyTokenAccepted(h7mcommands::CompanyTokenAccepted const& command)
{
    // The backend hands out the device token here; it is stored first, so the metric shows the
    // fingerprints of the received token and of the stored one, read back, beside the company
    // token's.
    params_.setValue("DeviceToken", command.DeviceToken, false);
    addMetric(common::metrics::Record(tags::UnattendedCompanyTokenAccepted)
                            .add("receivedDeviceToken", tokenFingerprint(command.DeviceToken))
                            .add("deviceToken", tokenFingerprint(params_.getValue("DeviceToken", "")))
                            .add("companyToken", tokenFingerprint(params_.getValue("CompanyToken", ""))));
    addMetric(stateRecord(tags::UnattendedStateIdle));
    connection_->sessionEstablished();
    // Headers are reloaded so the next opening presents the new device token.
    loadConnectionHeaders(false);
    startHeartbeatChecking();
    authenticated_ = true;
}

void SessionController::onUpdateDeviceToken(h7mcommands::UpdateDeviceToken const& command)
{
    // The old token is read before the overwrite so the metric can show both; the reconnect then
    // presents the new one.
    const auto oldToken = params_.getValue("DeviceToken", "");
    persistDeviceToken(command.Token);
    addMetric(common::metrics::Record(tags::UnattendedUpdateDeviceToken)
                            .add("receivedDeviceToken", tokenFingerprint(command.Token))
                            .add("deviceToken", tokenFingerprint(params_.getValue("DeviceToken", "")))
                            .add("oldDeviceToken", tokenFingerprint(oldToken)));
    requestReconnect();
}

void SessionController::onReconnect(h7mcommands::Reconnect const& command)
{
    if (command.Url.empty()) {
        logger_->error("Unable to reconnect: empty URL parameter provided");
        return;
    }
    if (!mayOpenLinkTo(command.Url, "reconnect to"))
        return;
    logger_->info("Requesting reconnect to: '%s'", command.Url.c_str());
    params_.setValue("BaseUrlSecondary", command.Url, false);
    const auto secondary = command.Url + kConnectionSuffix;
    params_.setValue("WebsiteUrlSecondary", secondary, false);
    connection_->setWebsiteUrls(secondary, params_.getValue("WebsiteUrl", ""));
    requestReconnect();
}

// ---- updates ----

void SessionController::startUnattendedUpdateChecking()
{
    // Each check asks the API, at BaseUrl, for update parameters. A failure is logged, an empty
    // DownloadUrl means no offer, and any other offer enters the update flow.
    startUpdateChecking([this](bool&, unsigned long) {
        api_->requestUnattendedUpdateParams(
            params_.getValue("BaseUrl", ""), [this](bool ok, h7mcommands::UpdateYourself const& offer) {
                if (!ok) {
                    logger_->error("RequestUnattendedUpdateParams failed.");
                    return;
                }
                if (offer.DownloadUrl.empty())
                    return;
                logger_->info("RequestUnattendedUpdateParams succeeded.");
                startUpdateFlow(offer.NewVersion, offer.DownloadUrl);
            });
    });
}

void SessionController::startUpdateChecking(std::function<void(bool&, unsigned long)>&& check)
{
    // The check is shared between the immediate task and the periodic one.
    auto shared = std::make_shared<std::function<void(bool&, unsigned long)>>(std::move(check));
    // With Offline set, the check also runs once at once (0 ms delay).
    if (params_.tryGetValueAs<bool>("Offline").value_or(false))
        queue_->push([shared](bool& reschedule, std::size_t id) { (*shared)(reschedule, id); },
                     std::chrono::milliseconds(0));

    // UpdatePeriodInMs wins over UpdatePeriodInM. Minutes are clamped before multiplying so the
    // product cannot overflow: 90 min gives 5400000 ms, and any count above 5256000 min gives
    // 315360000000 ms. An unreadable value reads as 0 and so falls to the default.
    std::uint64_t periodMs = kDefaultUpdatePeriodMs;
    if (params_.hasValue("UpdatePeriodInMs"))
        periodMs = params_.tryGetValueAs<std::uint64_t>("UpdatePeriodInMs").value_or(0);
    else if (params_.hasValue("UpdatePeriodInM"))
        periodMs = std::min(params_.tryGetValueAs<std::uint64_t>("UpdatePeriodInM").value_or(0),
                            kLongestUpdatePeriodMs / 60000) *
                   60000;
    periodMs = std::min(periodMs, kLongestUpdatePeriodMs);
    // A period that reads as 0 would check on every tick of the queue.
    if (periodMs == 0) {
        logger_->warning("The update period reads as 0; checking every %llu ms",
                         static_cast<unsigned long long>(kDefaultUpdatePeriodMs));
        periodMs = kDefaultUpdatePeriodMs;
    }
    // Each periodic run resets UpdateTryCount to 0 before checking, so the 20-try limit counts
    // within one period; the task always reschedules.
    queue_->push(
        [this, shared](bool& reschedule, std::size_t id) {
            params_.setValueAs<unsigned>("UpdateTryCount", 0);
            (*shared)(reschedule, id);
            reschedule = true;
        },
        std::chrono::milliseconds(periodMs));
}

// NoUpdate disables updates altogether. The legacy flag is kept for installUpdate, and forced
// bypasses isUpdateAllowed.
void SessionController::onUpdateYourself(h7mcommands::UpdateYourself const& command)
{
    if (params_.tryGetValueAs<bool>("NoUpdate").value_or(false))
        return;
    useLegacyUpdate_ = command.UseLegacyWinUpdate.value_or(false);
    if (updateController_->isUpdateAllowed() || command.forced)
        startUpdateFlow(command.NewVersion, command.DownloadUrl);
    else
        logger_->info("Update in this device is not allowed.");
}

void SessionController::startUpdateFlow(std::string const& newVersion, std::string const& downloadUrl)
{
    // The version becomes a folder name and only the authenticated backend
    // chooses what is installed: refused before anything is announced or
    // fetched. The address is not logged: it may carry a signature.
    if (!isFolderSafeVersion(newVersion)) {
        logger_->error("Update to version \"%s\" refused: the version does not name a folder", newVersion.c_str());
        return;
    }
    if (!isUpdateArchiveAddress(downloadUrl)) {
        logger_->error("Update to version %s refused: its archive does not come from an https address",
                       newVersion.c_str());
        return;
    }
    if (updateController_->isUpdateInProgress()) {
        logger_->debug("Update is already in progress for version: %s", updateController_->getUpdateVersion().c_str());
        return;
    }
    // Announced to the metrics and to the UnattendedUi process before the try-count check, so an
    // offer given up below is still announced.
    addMetric(common::metrics::Record(tags::UnattendedUpdateRequested).add("version", newVersion));
    ipc_.send(common::ApplicationType::UnattendedUi,
              messages::IpcMessage(messages::NewVersionAvailable{newVersion}).ToString());
    // A new version restarts the count; for the same version, 20 or more started installs (see
    // onUpdateInstalled) end the flow with a metric. Example: LastUpdateVersion "X", offer "X",
    // count 20: nothing is downloaded.
    if (params_.getValue("LastUpdateVersion", "") != newVersion) {
        params_.setValueAs<unsigned>("UpdateTryCount", 0);
    } else if (params_.tryGetValueAs<unsigned>("UpdateTryCount").value_or(0) >= 20) {
        addMetric(common::metrics::Record(tags::UnattendedUpdateMaxTryCountExceeded)
                      .add("version", std::string(common::util::programVersion()))
                      .add("newVersion", newVersion));
        return;
    }
    updateController_->setUpdateStatus(IUpdateController::UpdateStatus::Downloading);
    updateController_->setUpdateVersion(newVersion);
    updateController_->downloadUpdate(downloadUrl, newVersion, [this](bool ok) { onUpdateDownloaded(ok); });
}

void SessionController::onUpdateDownloaded(bool ok)
{
    // A failure is only logged: whether an update is available decides what follows.
    if (!ok)
        logger_->error("downloadAndInstallUpdate failed.");
    // Nothing available: status back to Idle and the version cleared, so a later offer can start.
    if (!updateController_->isUpdateAvailable()) {
        updateController_->setUpdateStatus(IUpdateController::UpdateStatus::Idle);
        updateController_->setUpdateVersion("");
        return;
    }
    updateController_->setUpdateStatus(IUpdateController::UpdateStatus::Downloaded);
    // Remembered for the try count in startUpdateFlow.
    params_.setValue("LastUpdateVersion", updateController_->getAvailableUpdateVersion(), false);
    // Installed from the queue; during a remote session it is skipped, and rcSessionEnded installs
    // it later.
    queue_->push(
        [this](bool&, std::size_t) {
            if (inRcSession_) {
                logger_->info("Update will be started after session ends.");
                return;
            }
            installUpdate();
        },
        std::chrono::milliseconds(0));
}

// Refused while a newer download runs (Downloading) or an install has begun (Installing); the
// service name is widened for the controller.
void SessionController::installUpdate()
{
    const auto serviceName = common::util::toWideString(params_.getValue("ServiceName", ""));
    const auto status = updateController_->getUpdateStatus();
    if (status == IUpdateController::UpdateStatus::Downloading) {
        logger_->info("New version is downloading since this version was downloaded.");
        return;
    }
    if (status == IUpdateController::UpdateStatus::Installing) {
        logger_->info("Install has already started.");
        return;
    }
    updateController_->setUpdateStatus(IUpdateController::UpdateStatus::Installing);
    updateController_->installUpdate(serviceName, useLegacyUpdate_, [this](bool ok) { onUpdateInstalled(ok); }, {});
}

// A failed install returns to Idle with no version. A started one adds 1 to UpdateTryCount and
// stops the session with UpdateRequest.
void SessionController::onUpdateInstalled(bool ok)
{
    if (!ok) {
        updateController_->setUpdateStatus(IUpdateController::UpdateStatus::Idle);
        updateController_->setUpdateVersion("");
        logger_->error("install update failed");
        return;
    }
    logger_->info("unattended update started successfully.");
    params_.setValueAs<unsigned>("UpdateTryCount", params_.tryGetValueAs<unsigned>("UpdateTryCount").value_or(0) + 1);
    stopSession(UnattendedStopReasonType::UpdateRequest);
}

// ---- region health ----

void SessionController::startAwsHealthChecking()
{
    // The health check is created on the first call only, with this controller as its owner and
    // the shared queue, API and metrics; each call starts it.
    if (!healthCheck_) {
        RegionHealthCheck::IOwner& owner = *this;
        healthCheck_ = std::make_unique<RegionHealthCheck>(owner, params_, *queue_, *api_, *updateController_,
                                                           *metrics_, clock_,
                                                           std::string(common::util::programVersion()));
    }
    healthCheck_->start();
}

// Headers are not reloaded here; the opening callback reloads them.
void SessionController::restartConnection()
{
    connection_->requestRestart();
}

// Forwarded only when a delegate is set.
void SessionController::onDeviceOffline()
{
    if (auto* delegate = getDelegate())
        delegate->onDeviceOffline();
}

// ---- migration ----

void SessionController::migrateToQuenlo(h7mcommands::MigrateToQuenlo const& command)
{
    // The start metric is recorded even for an empty URL, which is answered at once with exit code
    // 0 and the message.
    addMetric(common::metrics::Record(tags::UnattendedMigrationStarted));
    if (command.Url.empty()) {
        logger_->error("%s", kMigrationEmptyUrl);
        sendMigrateToQuenloResult(0, kMigrationEmptyUrl);
        return;
    }
    // The flag holds until the migration controller's callback has sent the result, and it refuses
    // overlapping requests meanwhile. Arguments default to an empty string.
    migrationInProgress_ = true;
    migrationController_->migrateToQuenlo(command.Url, command.Arguments.value_or(""),
                                          [this](int code, std::string const& error) {
                                              sendMigrateToQuenloResult(code, error);
                                              migrationInProgress_ = false;
                                          });
}

// (0, "") sends ExitCode 0 with a success metric; (0, "msg") sends only the ErrorMessage; (3,
// "msg") sends both, each failure with a failure metric.
void SessionController::sendMigrateToQuenloResult(int exitCode, std::string const& errorMessage)
{
    h7mcommands::MigrateToQuenloResult result;
    // An installer that failed with its own code says both: the code and why.
    if (errorMessage.empty() || exitCode != 0)
        result.ExitCode = exitCode;
    if (errorMessage.empty()) {
        addMetric(
            common::metrics::Record(tags::UnattendedMigrationFinishedSuccess).add("exitCode", exitCode));
    } else {
        result.ErrorMessage = errorMessage;
        addMetric(common::metrics::Record(tags::UnattendedMigrationFinishedFailed)
                                .add("exitCode", exitCode)
                                .add("errorMessage", errorMessage));
    }
    sendRecord(result);
}

// ---- remote sessions ----

void SessionController::startRCSession(h7mcommands::DownloadApplet const& command)
{
    addMetric(
        common::metrics::Record(tags::UnattendedSessionRequested).add("inRcSession", inRcSession_ ? 1 : 0));
    // Every request is kept in pendingStart_, a rejected one too, so rcSessionEnded or a failed
    // start can replay it.
    pendingStart_ = command;
    // A session whose parameters are on their way or in use counts as
    // running: fetching new ones now would replace its "params.json".
    if (remoteSessionBusy()) {
        // One that comes before the session has started outlives its start.
        if (!inRcSession_)
            requestBeforeStart_ = h7mcommands::isForced(command) ? RequestBeforeStart::Forced : RequestBeforeStart::Queued;
        // A forced request asks the delegate to stop the running session; the stored request
        // starts once that session ends.
        if (h7mcommands::isForced(command)) {
            addMetric(common::metrics::Record(tags::UnattendedSessionForcedTakeover));
            if (hasDelegate())
                getDelegate()->stopRemoteSession(
                    common::UnattendedStopReason(UnattendedStopReasonType::ForcedSessionTakeover));
            return;
        }
        // A non-forced request is answered as an error naming the InstallationId and the ongoing
        // SessionId.
        addMetric(
            common::metrics::Record(tags::UnattendedSessionFailed).add("message", std::string("another session is running")));
        onFatalErrorOccurred("Session start is rejected because, another session is currently running. Error: "
                             "RejectedConnectionRequestOtherSessionIsInProgress InstallationId: " +
                             params_.getValue("InstallationId", "") +
                             " Ongoing sessionId: " + params_.getValue("SessionId", ""));
        return;
    }
    if (command.GetParamsUrl)
        startRemoteSessionWith(*command.GetParamsUrl);
    else
        logger_->error("Downloadparam url is missing");
}

void SessionController::onAppletDownloadParam(bool ok, h7mcommands::DownloadApplet const& params)
{
    // Answer to a join by PIN: the backend's parameters, if obtained, start a session like a
    // DownloadApplet command.
    if (!ok) {
        logger_->error("RequestAppletDownloadParam failed.");
        return;
    }
    // A session may have begun while the backend answered.
    if (remoteSessionBusy()) {
        logger_->error("Join by PIN refused: another session is running.");
        return;
    }
    if (params.GetParamsUrl)
        startRemoteSessionWith(*params.GetParamsUrl);
    else
        logger_->error("Downloadparam url is missing");
}

bool SessionController::remoteSessionBusy() const
{
    // Busy while in a session, while parameters are downloading, or while the delegate reports a
    // session active.
    return inRcSession_ || paramsDownloadInFlight_ || (hasDelegate() && getDelegate()->isRemoteSessionActive());
}

void SessionController::startRemoteSessionWith(std::string const& paramsUrl)
{
    // Set before the download so remoteSessionBusy holds for its whole length; the callback clears
    // it before starting.
    paramsDownloadInFlight_ = true;
    appletController_->downloadParams(paramsUrl, [this] {
        paramsDownloadInFlight_ = false;
        if (!hasDelegate())
            return;
        getDelegate()->startRemoteSession();
        // No session came of it (the parameters did not): a request that
        // waited for it starts now.
        if (!getDelegate()->isRemoteSessionActive() && !inRcSession_ &&
            std::exchange(requestBeforeStart_, RequestBeforeStart::None) != RequestBeforeStart::None &&
            pendingStart_.GetParamsUrl)
            startRemoteSessionWith(*pendingStart_.GetParamsUrl);
    });
}

void SessionController::rcSessionStarted()
{
    // The backend is told the agent is in session.
    inRcSession_ = true;
    sendInSessionUpdate();
    // None: the stored request is the one that started, so it is dropped. Queued: it is kept and
    // rcSessionEnded starts it. Forced: a queued task stops this session, if it is still running.
    const auto before = std::exchange(requestBeforeStart_, RequestBeforeStart::None);
    if (before == RequestBeforeStart::None)
        pendingStart_ = h7mcommands::DownloadApplet{};
    // A takeover asked for before the session could be stopped stops it
    // now, once its start has been carried out.
    if (before == RequestBeforeStart::Forced)
        queue_->push([this](bool&, std::size_t) {
            if (inRcSession_ && hasDelegate())
                getDelegate()->stopRemoteSession(
                    common::UnattendedStopReason(UnattendedStopReasonType::ForcedSessionTakeover));
        });
    addMetric(stateRecord(tags::UnattendedStateInSession));
}

void SessionController::rcSessionEnded()
{
    // The backend is told the session ended, and the state metric returns to Idle.
    inRcSession_ = false;
    sendInSessionUpdate();
    addMetric(stateRecord(tags::UnattendedStateIdle));
    // A waiting session request goes before an available update, which then waits for that session
    // to end.
    if (pendingStart_.GetParamsUrl) {
        startRemoteSessionWith(*pendingStart_.GetParamsUrl);
        return;
    }
    if (updateController_->isUpdateAvailable())
        installUpdate();
}

// The flag travels as a device update, not as an ordinary message.
void SessionController::sendInSessionUpdate() const
{
    h7mcommands::InSessionMsg update;
    update.inSession = inRcSession_;
    std::string json;
    if (persistence::json_serialize(update, json))
        connection_->requestSendDeviceUpdate(json, nullptr);
}

void SessionController::remoteControlFailedWithPermissionMissing()
{
    logger_->warning("Some permissions are missing for remote session");
}

// ---- device token handler ----

void SessionController::onNewTokenRequest()
{
    // The backend is asked to issue a new device token.
    logger_->info("Requesting new device token.");
    sendRecord(common::quenlocommands::DeviceTokenRequest{});
}

void SessionController::onTokenFileAvailable(std::string const& path)
{
    // The path is only logged and passed to the external feature modules.
    logger_->info("Device token file available: %s", path.c_str());
    externalFeatureModules_.tokenFileAvailable(path);
}

// ---- the menu-bar process ----

template <class Record>
void SessionController::sendToUi(Record const& record) const
{
    // Sent only while the UI controller is alive, and never as an empty text.
    if (auto ui = userInterface_.lock()) {
        const auto text = messages::IpcMessage(record).ToString();
        if (!text.empty())
            ui->sendIpcMessageToUi(text);
    }
}

void SessionController::onIpcClientConnected(std::string const&) {}

void SessionController::onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& text)
{
    // The checker speaks a message set of its own.
    if (from == common::ApplicationType::NetworkChecker)
        return;
    const auto message = messages::IpcMessage::FromString(text);
    // Only these five requests are handled; any other message is ignored without logging.
    const bool forUs = message.get<messages::CustomerJoinSessionRequest>() ||
                       message.get<messages::CustomerUninstallRequest>() ||
                       message.get<messages::ProxyPasswordResponse>() ||
                       message.get<messages::PublicKeyAndCompanyIdMismatchResponse>() ||
                       message.get<messages::DeviceManagementNotAvailableResponse>();
    if (!forUs)
        return;
    // Only the agent's own menu-bar process may ask for these (the catalogue
    // also lets the session window ask to join).
    if (!isMenuBar(from)) {
        logger_->warning("Ignoring %s from %s", std::string(messages::messageName(message)).c_str(),
                         common::ToString(from).c_str());
        return;
    }
    // Refused while busy; otherwise the API is asked for applet parameters by PIN, and the answer
    // goes to onAppletDownloadParam.
    if (auto const* join = message.get<messages::CustomerJoinSessionRequest>()) {
        if (remoteSessionBusy()) {
            logger_->error("Join by PIN refused: another session is running.");
            return;
        }
        api_->requestAppletDownloadParam(params_.getValue("BaseUrl", ""), join->pinCode.sensitive,
                                         [this](bool ok, h7mcommands::DownloadApplet const& params) {
                                             onAppletDownloadParam(ok, params);
                                         });
    } else if (message.get<messages::CustomerUninstallRequest>()) {
        // The backend is told first, then the session stops as an uninstall.
        sendUninstallRequested();
        stopSession(UnattendedStopReasonType::UninstallRequest);
    } else if (auto const* response = message.get<messages::ProxyPasswordResponse>()) {
        onProxyPasswordResponse(response->username.sensitive, response->password.sensitive);
    } else {
        onUninstallNoticeAnswered();
    }
}

void SessionController::onUninstallNoticeAnswered()
{
    logger_->debug("UI responded, proceeding with uninstall");
    // Whichever of this answer and the wait task comes first reports; the other returns.
    if (uiAnswered_)
        return;
    uiAnswered_ = true;
    // The pending wait is cancelled and forgotten so it cannot fire later.
    if (uiAnswerTask_)
        queue_->cancel(*uiAnswerTask_);
    uiAnswerTask_.reset();
    reportDone(UnattendedStopReasonType::UninstallRequest);
}

void SessionController::onProxyPasswordResponse(std::wstring const& username, std::wstring const& password)
{
    // "cancelled" is not trusted alone: an empty answer is a cancel too.
    if (username.empty() || password.empty()) {
        logger_->info("Customer canceled proxy credentials dialog.");
        stopSession(UnattendedStopReasonType::CustomerCancelledProxyAuthentication);
        return;
    }
    // Credentials are set, then the primary website URL is reopened if it passes the TLS check;
    // without one, the connection restarts.
    connection_->setProxyUserPass(username, password);
    if (params_.hasValue("WebsiteUrl")) {
        const auto url = params_.getValue("WebsiteUrl", "");
        if (mayOpenLinkTo(url, "open the link to"))
            connection_->requestStart(url);
    } else {
        logger_->info("Can not reconnect, website URL was not found, restarting.");
        connection_->requestRestart();
    }
}

} // namespace corvale::unattended
