#pragma once
// The scheduler on this platform's main loop, and the console-user watch.
//
// The main loop is the Qt application object's event loop on the main thread.
// A windowed role makes its QApplication before it creates the scheduler;
// otherwise the scheduler makes a QCoreApplication, which stays for the life
// of the process (the network platform's thread attaches to it). run() ticks
// the scheduler inside exec() on a precise single-shot timer, set after each
// tick for the next one the scheduler plans (when the next task is due, never
// sooner than one interval), and not set while no task waits: an idle process,
// or one whose next task is a minute away, does not wake meanwhile. A push
// that needs an earlier tick resets the timer through a queued call.
// quit() stores the code and asks the loop, through a queued call on the main
// thread, to stop.
//
// From its construction on, the scheduler follows who is at the console
// (osapi/desktop_session.h) and posts MacConsoleUserChangedEvent on the event
// bus: once at construction with the user found then (empty when nobody), so
// that a later subscribeAndNotify() learns it, and then on the main thread for
// every change of name, uid, gid or presence.

#include <atomic>
#include <memory>
#include <optional>

#include "common/taskscheduler/taskscheduler.h"
#include "osapi/console_user.h"

namespace common {

class TaskSchedulerLinux final : public TaskScheduler {
public:
    // Use TaskScheduler::create(); must run on the main thread.
    TaskSchedulerLinux(std::chrono::milliseconds tick, std::unique_ptr<ILogger> logger, Options options);
    ~TaskSchedulerLinux() override;

    // On the thread that made the application object.
    int run(std::vector<std::string> const& args) override;
    void quit(int code) override;

    // The desktop session's report, on the main thread: stores the user and
    // posts the event when it differs from the one before.
    void handleConsoleUserChanged(std::optional<util::MacConsoleUser> consoleUser);

private:
    struct MainLoop;

    void wakeLoop() override;
    // (Re)starts the single-shot timer for the next tick (untilNextTick()).
    void startTicking();

    std::atomic<int> exitCode_{0};
    std::unique_ptr<MainLoop> mainLoop_;
    std::shared_ptr<osapi::IDesktopSession> desktopSession_;
    events::IEventBus* eventBus_;
    std::optional<util::MacConsoleUser> consoleUser_;
};

} // namespace common
