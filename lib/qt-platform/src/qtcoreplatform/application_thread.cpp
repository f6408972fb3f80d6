#include "qtcoreplatform/application_thread.h"

#include <mutex>
#include <string>
#include <system_error>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include "osapi/process_paths.h"

void deleteOnItsThread(QObject* object)
{
    QThread* const thread = object->thread();
    if (thread && thread != QThread::currentThread() && thread->isFinished())
        delete object;
    else
        object->deleteLater();
}

ApplicationThread::ApplicationThread(Factory factory)
{
    if (!QCoreApplication::instance()) {
        ownArgument_ = osapi::executablePath().string();
        if (ownArgument_.empty())
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                    "the executable's path is unknown");
        ownArgv_[0] = ownArgument_.data();
        QCoreApplication::setSetuidAllowed(true);
        ownApplication_.reset(factory(ownArgc_, ownArgv_));
    }

    std::promise<void> ready;
    auto started = ready.get_future();
    try {
        thread_ = std::thread([this, &ready] { run(ready); });
    } catch (std::system_error const& error) {
        ownApplication_.reset();
        throw std::system_error(error.code(), "thread constructor failed");
    }
    try {
        started.get();
    } catch (...) {
        thread_.join();
        ownApplication_.reset();
        throw;
    }
}

ApplicationThread::~ApplicationThread()
{
    join();
}

void ApplicationThread::run(std::promise<void>& ready)
{
    std::unique_ptr<QEventLoop> loop;
    try {
        loop = std::make_unique<QEventLoop>();
    } catch (...) {
        ready.set_exception(std::current_exception());
        return;
    }
    eventLoop_ = loop.get();
    qtThread_ = QThread::currentThread();
    running_ = true;
    ready.set_value(); // `ready` belongs to the constructor, which now returns

    // A join() that came before exec() posted its quit, which exec() serves.
    int const code = loop->exec();
    {
        // join() posts its quit and then wakes this thread, both under the
        // lock: the thread must not end, and take its event dispatcher with
        // it, before that wake-up is done. No call is taken from now on.
        std::unique_lock calls(callsMutex_);
        running_ = false;
    }
    logger_.info("Application exited with {}", code);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop.reset();
}

void ApplicationThread::join()
{
    {
        std::unique_lock calls(callsMutex_);
        if (running_.exchange(false))
            QMetaObject::invokeMethod(eventLoop_, "quit", Qt::QueuedConnection);
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // asked from inside the loop: the thread ends once this call returns
        else
            thread_.join();
    }
    ownApplication_.reset();
}

bool ApplicationThread::callBlocking(std::function<void()> const& work)
{
    std::shared_lock calls(callsMutex_);
    if (!running_ || std::this_thread::get_id() == thread_.get_id())
        return false;
    return QMetaObject::invokeMethod(eventLoop_, work, Qt::BlockingQueuedConnection);
}

bool ApplicationThread::post(std::function<void()> work)
{
    std::shared_lock calls(callsMutex_);
    if (!running_)
        return false;
    return QMetaObject::invokeMethod(eventLoop_, std::move(work), Qt::QueuedConnection);
}
