#pragma once
// The platform's Qt thread: a worker thread running an event loop of its own
// for the objects moved to it.
//
// It attaches to the process's Qt application object, which the role made on
// the main thread; only when none exists yet does it make one with the
// factory, on the constructing thread, and delete it again once the worker
// has ended. It never makes a second one.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "common/logging/ilogger.h"

class QCoreApplication;
class QEventLoop;
class QObject;
class QThread;

// Deletes `object` at its thread's next turn (deleteLater), or at once when
// that thread has ended: no loop is left there to run a deferred deletion, and
// nothing else can touch the object any more.
void deleteOnItsThread(QObject* object);

class ApplicationThread {
public:
    using Factory = std::function<QCoreApplication*(int& argc, char** argv)>;

    // Returns once the worker's event loop exists. Throws std::system_error
    // when the thread cannot be made or the executable's path is unknown, and
    // passes on what the factory throws.
    explicit ApplicationThread(Factory factory);
    template <class Application>
    explicit ApplicationThread(std::type_identity<Application>)
        : ApplicationThread([](int& argc, char** argv) -> QCoreApplication* { return new Application(argc, argv); })
    {
    }
    // join()
    ~ApplicationThread();
    ApplicationThread(ApplicationThread const&) = delete;
    ApplicationThread& operator=(ApplicationThread const&) = delete;

    // Ends the event loop, also one that has not begun to run yet, and waits
    // for the thread. Deferred deletions still pending run on the worker
    // before it ends; other queued calls are dropped.
    void join();

    QThread* thread() const { return qtThread_; }
    // True from construction until join().
    bool isRunning() const { return running_.load(); }

    // Runs `work` on the worker and waits for it. Refused (false, not run)
    // on the worker itself, where it would wait for itself, and once join()
    // has begun.
    bool callBlocking(std::function<void()> const& work);
    // Queues `work` to run on the worker; false once join() has begun.
    bool post(std::function<void()> work);

private:
    void run(std::promise<void>& ready);

    common::FmtLogger logger_{"ApplicationThread"};
    std::unique_ptr<QCoreApplication> ownApplication_;
    std::string ownArgument_; // argv[0] of an application made here
    int ownArgc_ = 1;
    char* ownArgv_[2] = {nullptr, nullptr};

    // Held shared while a call is handed to the loop, exclusively by join()
    // while it hands over its quit and by the worker once its loop has
    // ended: no call can slip in behind the end of the loop, and the worker
    // does not end while a hand-over still reaches into it.
    std::shared_mutex callsMutex_;
    std::atomic<bool> running_{false};
    QEventLoop* eventLoop_ = nullptr; // valid while running_
    QThread* qtThread_ = nullptr;
    std::thread thread_;
};
