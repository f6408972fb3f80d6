#include "common/taskscheduler/taskscheduler_linux.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "osapi/desktop_session.h"
#include "osapi/process_paths.h"

namespace common {

namespace {

// The process's application object: the one a windowed role made, else a
// QCoreApplication made here for the rest of the process.
void ensureApplicationObject()
{
    if (QCoreApplication::instance())
        return;
    static std::string programName = [] {
        auto name = osapi::executablePath().filename().string();
        return name.empty() ? std::string("helmora") : name;
    }();
    static int argc = 1;
    static char* argv[] = {programName.data(), nullptr};
    new QCoreApplication(argc, argv); // never deleted: other threads attach to it until the process ends
}

std::optional<util::MacConsoleUser> toConsoleUser(std::optional<osapi::ConsoleUser> const& user)
{
    if (!user)
        return std::nullopt;
    return util::MacConsoleUser{user->name, user->uid, user->gid};
}

} // namespace

// What lives on the main loop. Queued calls go to `context`; deleting it
// drops those still pending. The timer ticks the scheduler while run() runs
// and a task waits.
struct TaskSchedulerLinux::MainLoop {
    MainLoop() { ensureApplicationObject(); }

    QObject context;
    QTimer timer;
};

std::shared_ptr<TaskScheduler> TaskScheduler::create(std::chrono::milliseconds const& tick, SessionId const& session,
                                                     std::unique_ptr<ILogger> logger)
{
    return create(tick, session, std::move(logger), Options{});
}

std::shared_ptr<TaskScheduler> TaskScheduler::create(std::chrono::milliseconds const& tick, SessionId const&,
                                                     std::unique_ptr<ILogger> logger, Options options)
{
    return std::make_shared<TaskSchedulerLinux>(tick, std::move(logger), std::move(options));
}

TaskSchedulerLinux::TaskSchedulerLinux(std::chrono::milliseconds tick, std::unique_ptr<ILogger> logger,
                                       Options options)
    : TaskScheduler(tick, std::move(logger), std::move(options.clock)),
      mainLoop_(std::make_unique<MainLoop>()),
      desktopSession_(options.desktopSession ? std::move(options.desktopSession)
                                             : std::shared_ptr<osapi::IDesktopSession>(osapi::createDesktopSession())),
      eventBus_(options.eventBus ? options.eventBus : &events::IEventBus::instance())
{
    desktopSession_->watch([this](osapi::DesktopSessionState const& state) {
        QMetaObject::invokeMethod(
            &mainLoop_->context,
            [this, user = toConsoleUser(state.consoleUser)]() mutable { handleConsoleUserChanged(std::move(user)); },
            Qt::QueuedConnection);
    });

    consoleUser_ = toConsoleUser(desktopSession_->state().consoleUser);
    if (consoleUser_)
        this->logger().log(LogLevel::debug, fmt::format("Initial console user: {}({})", consoleUser_->name, consoleUser_->uid));
    else
        this->logger().log(LogLevel::debug, "No initial console user");
    eventBus_->post(std::make_shared<events::MacConsoleUserChangedEvent>(consoleUser_));
}

TaskSchedulerLinux::~TaskSchedulerLinux()
{
    desktopSession_->stopWatching();
    mainLoop_.reset();
}

int TaskSchedulerLinux::run(std::vector<std::string> const&)
{
    QTimer& timer = mainLoop_->timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    const auto connection = QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
        if (loopTick())
            startTicking();
    });
    if (loopStarted())
        startTicking();
    QCoreApplication::exec();
    loopEnded();
    timer.stop();
    QObject::disconnect(connection);
    return exitCode_.load();
}

void TaskSchedulerLinux::startTicking()
{
    QTimer& timer = mainLoop_->timer;
    // Whole milliseconds, rounded up: a tick never comes early. A wait of
    // zero still goes through the loop, so that events are not starved.
    constexpr auto kLongestWait = std::chrono::milliseconds(std::numeric_limits<int>::max());
    const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(untilNextTick()), kLongestWait);
    timer.start(static_cast<int>(wait.count()));
}

void TaskSchedulerLinux::wakeLoop()
{
    // Always through the loop, also from the main thread: a push never runs
    // a task before it returns.
    QMetaObject::invokeMethod(&mainLoop_->context, [this] { startTicking(); }, Qt::QueuedConnection);
}

void TaskSchedulerLinux::quit(int code)
{
    exitCode_.exchange(code);
    // The code travels in exitCode_: a later quit replaces it until the loop
    // has ended.
    QMetaObject::invokeMethod(&mainLoop_->context, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TaskSchedulerLinux::handleConsoleUserChanged(std::optional<util::MacConsoleUser> consoleUser)
{
    if (consoleUser == consoleUser_)
        return;
    consoleUser_ = std::move(consoleUser);
    eventBus_->post(std::make_shared<events::MacConsoleUserChangedEvent>(consoleUser_));
}

} // namespace common
