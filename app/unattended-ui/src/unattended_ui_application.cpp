/*
 * Runs the menu-bar process's application. It connects over IPC to its parent, which is the
 * attended app when the Offline parameter is set and the unattended service otherwise, and passes
 * messages both ways between that link and the controller. Incoming messages and other work run on
 * the "App" task queue; outgoing messages go straight to the IPC controller. init must run first,
 * since the queue, logger and IPC controller are created there. Shutdown goes from quit to destroy
 * on the queue, then to the scheduler's quit; if the parent stays away past parentWait, the
 * process also unregisters its launchd agent.
 */
#include "unattended-ui/unattended_ui_application.h"

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/application_paths.h"
#include "common/util/assertion.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/registration/launchd_registration.h"
#include "service-runtime/settings/build_settings.h"
#include "system-notices/screen_lock_notification_listener.h"

namespace corvale::unattended {

namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;

ApplicationType parentOf(common::IParams const& params)
{
    // A missing or unreadable Offline value counts as false.
    return params.tryGetValueAs<bool>("Offline").value_or(false) ? ApplicationType::CustomerAttendedApp
                                                                  : ApplicationType::Unattended;
}

} // namespace

UnattendedUiApplication::UnattendedUiApplication(std::vector<std::string> const& arguments,
                                                 common::ITaskScheduler& scheduler, common::IParams& params,
                                                 IUnattendedUiProvider& provider, IQtPlatform* platform,
                                                 UnattendedUiApplicationOptions options)
    : common::Application(arguments, params),
      scheduler_(scheduler),
      provider_(provider),
      platform_(platform),
      options_(std::move(options)),
      parentType_(parentOf(params))
{
    // Callers may supply a clock; without one the system clock is used.
    if (!options_.now)
        options_.now = [] { return std::chrono::system_clock::now(); };
    // Starting the disconnect clock here means the parentWait limit also covers a parent that
    // never connects.
    lastDisconnect_ = options_.now();
}

UnattendedUiApplication::~UnattendedUiApplication()
{
    // quit does nothing if a quit has already started.
    quit();
    rebootListener_.reset();
    screenLockListener_.reset();
    controller_.reset();
    if (ipcController_) {
        ipcController_->removeObserver(this);
        ipcController_->disconnectAndStop();
    }
    ipcController_.reset();
    logger_.reset();
    queue_.reset();
}

void UnattendedUiApplication::post(std::function<void()> work, common::ITaskQueue::TaskPriority priority)
{
    // Before init there is no queue and the work is dropped; the task's flag and count arguments
    // are ignored.
    if (queue_)
        queue_->push([work = std::move(work)](bool&, std::size_t) { work(); }, priority);
}

bool UnattendedUiApplication::init()
{
    (void)parameters().getValue("InstallationId", ""); // the transport names its socket with it
    const auto workingPath = common::util::getWorkingPath();
    // The queue is created first, because later callbacks post onto it.
    queue_ = scheduler_.getTaskQueue("App");
    logger_ = common::ILogger::create("UnattendedUi");
    const auto version = std::string(common::util::programVersion());
    logger_->info("unattended starting (%s) =========================================", version.c_str());
    logger_->info("language: '%s'", parameters().getValue("Lang", "").c_str());
    logger_->info("working path: '%s'", workingPath.c_str());

    // The process names itself with the UI type that belongs to its parent's type.
    ipcController_ =
        createIpc(scheduler_, platform_, common::ToString(common::GetUiForApplicationType(parentType_)));
    // The observer is added before connecting, so it is in place when connectToService starts.
    ipcController_->addObserver(this);
    ipcController_->connectToService(common::ToString(parentType_));

    screenLockListener_ = common::IScreenLockNotificationListener::create(
        parentType_, *ipcController_, common::ILogger::create("ScreenLockNotificationListener"));
    // Reboot work is posted with urgent priority onto the App queue.
    rebootListener_ = IRebootListener::create([this](IRebootListener::RebootType type) {
        post([this, type] { rebootByUser(type); }, common::ITaskQueue::TaskPriority::Urgent);
    });

    // The controller is created last; a dispatch that runs before this skips the null controller.
    controller_ = IController::create(provider_);
    controller_->setDelegate(this);
    return true;
}

void UnattendedUiApplication::rebootByUser(IRebootListener::RebootType type)
{
    if (logger_)
        logger_->info("sending reboot message to unattended, reboot type: %s", rebootTypeName(type));
    const auto value = static_cast<std::int32_t>(type);
    ipc::RebootByUser message;
    // Values 0 to 3 map straight onto the message type; any other value, 7 for example, is sent as
    // Logout.
    message.rebootType = value >= 0 && value < 4 ? static_cast<ipc::RebootByUser::Type>(value)
                                                 : ipc::RebootByUser::Type::Logout;
    // The reboot message goes out the same way a controller request does.
    onControllerRequestIpcMessage(message);
}

// ---- messages to and from the parent ----

void UnattendedUiApplication::sendToParent(ipc::IpcMessage const& message, const char* trace)
{
    // Secrets travel as {"sensitive": ...}, which no log line shows.
    const auto json = message.ToString();
    if (logger_)
        logger_->trace(trace, json.c_str());
    if (ipcController_)
        ipcController_->send(parentType_, json);
}

void UnattendedUiApplication::onControllerRequestIpcMessage(ipc::IpcMessage const& message)
{
    sendToParent(message, "IPC request queue json: '%s'");
}

void UnattendedUiApplication::onControllerRequestAsyncIpcMessage(ipc::IpcMessage const& message)
{
    sendToParent(message, "IPC async request queue json: '%s'");
}

void UnattendedUiApplication::onControllerRequestQuit()
{
    quit();
}

void UnattendedUiApplication::onIpcClientMessageReceived(ApplicationType const&, std::string const& json)
{
    if (logger_)
        logger_->trace("ipc json received: '%s'", json.c_str());
    // The JSON is parsed here, before posting; the dispatch runs on the App queue and skips a
    // controller that destroy has already released.
    post([this, message = ipc::IpcMessage::FromString(json)] {
        if (controller_)
            controller_->dispatchIpcMessage(message);
    });
}

void UnattendedUiApplication::onIpcClientConnected(std::string const& peer)
{
    if (logger_)
        logger_->info("IPC Connected: '%s'", peer.c_str());
    // Only a peer named as one of the two parent types counts as the parent; any other peer is
    // only logged.
    if (peer == common::ToString(ApplicationType::Unattended)
        || peer == common::ToString(ApplicationType::CustomerAttendedApp))
        connected_ = true;
}

void UnattendedUiApplication::onIpcClientDisconnected(std::string const& peer)
{
    if (logger_)
        logger_->trace("IPC Disconnected: '%s'", peer.c_str());
    const auto now = options_.now();
    // The clock restarts only on the first disconnect after a connection, so repeated failed
    // reconnects keep the earlier time.
    if (connected_) {
        lastDisconnect_ = now;
        connected_ = false;
    }
    // For example, with a parentWait of 30 seconds and the parent lost at t=0, reconnects continue
    // until a disconnect reported after t=30 ends the process.
    if (lastDisconnect_ + options_.parentWait < now) {
        if (logger_)
            logger_->warning("Waiting for service connection timed out, service probably not running anymore");
        post([this] {
            unregisterYourself();
            quit();
        });
        return;
    }
    post([this] {
        // There is no reconnect once a quit has begun.
        if (ipcController_ && !quitting_)
            ipcController_->connectToService(common::ToString(parentType_));
    });
}

// ---- ending ----

void UnattendedUiApplication::unregisterYourself()
{
    // For example, with CompanyId abc the label is the UnattendedUi type name followed by .abc.
    const auto label = common::ToString(ApplicationType::UnattendedUi) + "." + parameters().getValue("CompanyId", "");
    common::launchctl::unregisterAgent(common::launchctl::AgentNamespace::AllUsers, label);
}

void UnattendedUiApplication::closeRequest()
{
    if (logger_)
        logger_->info("close requested...");
    quit();
}

void UnattendedUiApplication::quit()
{
    // A second call returns here, so the finish task is queued only once.
    if (quitting_)
        return;
    quitting_ = true;
    if (logger_)
        logger_->info("quit requested...");
    // queue_ is set by init, so without it the scheduler is stopped directly.
    if (!queue_) {
        scheduler_.quit(0);
        return;
    }
    // destroy is handed to the queue's finish call instead of running here, so it runs on the
    // queue.
    queue_->finish([this](bool&, std::size_t) { destroy(); }, false);
}

void UnattendedUiApplication::destroy()
{
    // exchange sets the flag and returns its old value, so a second destroy trips the assertion
    // and returns.
    if (destroyed_.exchange(true)) {
        BOOST_ASSERT_MSG(false, "UnattendedUiApplication already destroyed!");
        return;
    }
    controller_.reset();
    rebootListener_.reset();
    if (ipcController_) {
        ipcController_->removeObserver(this);
        ipcController_->disconnectAndStop();
    }
    if (logger_)
        logger_->info("ui over and out");
    scheduler_.quit(0);
}

} // namespace corvale::unattended
