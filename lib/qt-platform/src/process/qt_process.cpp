/*
 * Runs a child program for QtProcess, either attached (a QProcess that owns the child) or detached
 * (started on its own and tracked by pid and a Linux process descriptor), all on the Qt thread the
 * object is moved to. Calls from other threads go to that thread, queued or blocking through
 * callBlocking. While oversight is on, a stop of an attached child restarts it, and after three
 * restarts within the restart window a keep-alive pause follows. A detached child is polled on the
 * ping timer and started again once it has ended. When signature validation is on, every start
 * checks the program first.
 */
#include "process/qt_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <boost/filesystem/path.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "osapi/close_fds.h"
#include "common/util/assertion.h"
#include "common/util/file_security.h"
#include "qtcoreplatform/application_thread.h"
#include "qtcoreplatform/logging_categories.h"

namespace {

// With this limit, the first three stops inside one window are restarted; on the fourth stop
// fetch_add returns 3, which is at least 3, so the keep-alive pause begins instead.
constexpr int kRestartsBeforePause = 3;

// Fits a duration into Qt's int milliseconds: a negative value gives 0, and 3,000,000,000 ms gives
// 2147483647 instead of wrapping.
int clampedMilliseconds(std::chrono::milliseconds duration)
{
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0,
                                                                       std::numeric_limits<int>::max()));
}

// Process descriptors through the system calls themselves: the C library's
// header of this release declares them without C linkage.
int openProcessFd(pid_t pid)
{
    // Returns the new descriptor, or -1 with errno set when the call fails.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int processFd, int signal)
{
    // Sends the signal with no siginfo and no flags, which acts like kill() on the process the
    // descriptor refers to; returns 0 or -1.
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, processFd, signal, nullptr, 0));
}

void assertPidRange(qint64 pid)
{
    BOOST_ASSERT_MSG(pid <= std::numeric_limits<pid_t>::max(), "macOS maximum PID is currently 99998, so the cast is safe");
}

} // namespace

// QProcess runs this hook in the forked child before exec, so the descriptors closed here are the
// child's inherited copies, not this process's.
void CloseFdsBeforeExecProcess::setupChildProcess()
{
    common::process::closeFds();
}

// The timers are children of this object and move with it in moveToThread; process_ is held by
// unique_ptr and is no child, so it is moved separately.
QtProcess::QtProcess(QThread* qtThread, ProcessType type, std::wstring const& program,
                     std::wstring const& workingDirectory, std::vector<std::wstring> const& arguments,
                     bool validateSignature, Timings timings)
    : process_(std::make_unique<CloseFdsBeforeExecProcess>()),
      type_(type),
      name_(QString::fromStdWString(program)),
      keepAliveTimer_(new QTimer(this)),
      pingTimer_(new QTimer(this)),
      validateSignature_(validateSignature),
      timings_(timings)
{
    QStringList qtArguments;
    for (auto const& argument : arguments)
        qtArguments.append(QString::fromStdWString(argument));

    // A relative name gets a "./" prefix so it is resolved in the working directory and not on the
    // search path: "helper" becomes "./helper".
    process_->setProgram(QDir::isRelativePath(name_) ? QStringLiteral("./") + name_ : name_);
    process_->setArguments(qtArguments);
    if (!workingDirectory.empty()) {
        process_->setWorkingDirectory(QString::fromStdWString(workingDirectory));
    } else {
        // Qt enters the working directory before it runs the program, so a
        // "./" program names a file there.
        const QString own = QCoreApplication::applicationDirPath();
        qCDebug(ProcessLog) << "Process path is not defined, current application path is used: " << own;
        process_->setWorkingDirectory(own);
    }

    // These moves come before the connections, so the slots and lambdas below run on qtThread.
    moveToThread(qtThread);
    process_->moveToThread(qtThread);

    connect(process_.get(), &QProcess::stateChanged, this, &QtProcess::onStateChanged);
    connect(process_.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &QtProcess::onFinished);
    connect(process_.get(), &QProcess::errorOccurred, this, &QtProcess::onErrorOccurred);
    // Nobody reads the child's output: drop it rather than let it pile up.
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, [this] { process_->readAllStandardOutput(); });
    connect(process_.get(), &QProcess::readyReadStandardError, this, [this] { process_->readAllStandardError(); });
    connect(keepAliveTimer_, &QTimer::timeout, this, &QtProcess::onKeepAliveTimeout);
    connect(pingTimer_, &QTimer::timeout, this, &QtProcess::onPingTimeout);

    qCDebug(ProcessLog) << "created on thread" << qtThread;
}

QtProcess::~QtProcess()
{
    // The teardown below must not look like a stop to be restarted.
    process_->disconnect(this);
    keepAliveTimer_->disconnect(this);
    pingTimer_->disconnect(this);
    qCDebug(ProcessLog) << "QProcess is destroyed";

    // Kills a running attached child and waits for it; a detached one goes on.
    process_.reset();

    // processFd_ is read and written only under detachedMutex_ in every method shown here.
    std::lock_guard lock(detachedMutex_);
    if (processFd_ >= 0)
        ::close(processFd_);
}

// Maps Qt's three states one to one; the assert and the NotRunning fallback cover any other value.
QtProcess::ProcessState QtProcess::translateProcessState(QProcess::ProcessState state)
{
    switch (state) {
    case QProcess::NotRunning: return NotRunning;
    case QProcess::Starting: return Starting;
    case QProcess::Running: return Running;
    }
    BOOST_ASSERT_MSG(false, "Unknown process state");
    return NotRunning;
}

// On the object's own thread, the work runs directly, because a blocking queued call to one's own
// thread would deadlock. Otherwise the call blocks until the owning thread has run the work. It
// returns false when invokeMethod could not post the work, and in that case the work did not run.
template <class Work>
bool QtProcess::callBlocking(Work&& work) const
{
    auto* self = const_cast<QtProcess*>(this);
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    return QMetaObject::invokeMethod(self, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}

// The start is always queued. From another thread the blocking wait is queued behind it, so it
// waits on a start that has already been issued.
void QtProcess::startProcess(bool wait)
{
    if (!QMetaObject::invokeMethod(this, [this] { internalStartProcess(); }, Qt::QueuedConnection)) {
        qCCritical(ProcessLog) << "failed to call internalStartProcess";
        return;
    }
    if (wait && !callBlocking([this] { internalWaitForStartProcess(); }))
        qCCritical(ProcessLog) << "failed to call internalWaitForStartProcess";
}

void QtProcess::internalStartProcess()
{
    // A program without a root is checked at the working directory joined with it, for example
    // /opt/app/./helper. A failed check returns before anything starts and before the ping timer
    // is armed.
    if (validateSignature_) {
        boost::filesystem::path program(process_->program().toStdString());
        if (!program.has_root_directory())
            program = boost::filesystem::path(process_->workingDirectory().toStdString()) / program;
        securityContext_ = common::util::validateFileSecurity(program);
        if (!securityContext_) {
            qCCritical(ProcessLog) << "Signature of" << QString::fromStdString(program.string()) << "is invalid";
            return;
        }
    }

    switch (type_) {
    case Detached: {
        qCDebug(ProcessLog) << "Start detached process";
        qint64 pid = 0;
        // A failed start stores pid 0; detachedChildAlive then reports no child, so the next ping
        // tries again.
        const bool started = process_->startDetached(&pid);
        rememberDetachedChild(started ? pid : 0);
        if (!started)
            qCCritical(ProcessLog) << "Could not start process: " << process_->errorString() << "(" << process_->error()
                                   << ")";
        // The timer is armed even when the start failed, which makes the next tick the retry;
        // start() restarts an active timer.
        pingTimer_->start(clampedMilliseconds(timings_.ping));
        return;
    }
    case Attached:
        qCDebug(ProcessLog) << "Start process";
        // From here the progress of the attached child reaches onStateChanged through QProcess's
        // signals.
        process_->start(QIODevice::ReadWrite);
        return;
    }
    BOOST_ASSERT_MSG(false, "Not supported IProcess::ProcessType");
}

void QtProcess::internalWaitForStartProcess()
{
    // The result is ignored; a failed or slow start shows up through onErrorOccurred and
    // onStateChanged.
    process_->waitForStarted(clampedMilliseconds(timings_.startWait));
}

// Blocking, so on return the signal has been sent or terminate() has been called.
void QtProcess::terminateProcess()
{
    if (!callBlocking([this] { internalTerminateProcess(); }))
        qCCritical(ProcessLog) << "failed to call internalTerminateProcess";
}

void QtProcess::internalTerminateProcess()
{
    switch (type_) {
    case Detached:
        qCDebug(ProcessLog) << "Terminating detached process";
        // The signal is sent only to a child that detachedChildAlive still finds running.
        signalDetachedChild(SIGTERM);
        return;
    case Attached:
        qCDebug(ProcessLog) << "Terminating attached process";
        process_->terminate();
        return;
    }
    BOOST_ASSERT_MSG(false, "Not supported IProcess::ProcessType");
}

// Queued and not blocking: this returns before the child has been killed.
void QtProcess::killProcess()
{
    if (!QMetaObject::invokeMethod(this, [this] { internalKillProcess(); }, Qt::QueuedConnection))
        qCCritical(ProcessLog) << "failed to call internalKillProcess";
}

void QtProcess::internalKillProcess()
{
    qCDebug(ProcessLog) << "Kill process";
    process_->kill();
}

// Turning oversight off only clears the flag that onStateChanged reads. Turning it on also queues
// a check that starts the child if it is not running.
void QtProcess::overseeProcess(bool enable)
{
    oversee_.exchange(enable);
    if (!enable)
        return;
    // A start like any other: its type and its signature check stay.
    auto startIfStopped = [this] {
        // A detached child is checked through its descriptor or pid; an attached one through the
        // state of the QProcess.
        const bool running =
            type_ == Detached ? detachedChildAlive() : process_->state() != QProcess::NotRunning;
        if (!running)
            internalStartProcess();
    };
    if (!QMetaObject::invokeMethod(this, startIfStopped, Qt::QueuedConnection))
        qCCritical(ProcessLog) << "failed to call internalStartProcess";
}

bool QtProcess::waitForFinished(std::chrono::milliseconds timeout)
{
    bool finished = false;
    // finished stays false when the call could not be made or the wait timed out.
    if (!callBlocking([&] { finished = process_->waitForFinished(clampedMilliseconds(timeout)); }))
        qCCritical(ProcessLog) << "failed to call waitForFinished";
    return finished;
}

IQtProcess::ProcessState QtProcess::getProcessState() const
{
    ProcessState state = NotRunning;
    if (!callBlocking([&] { state = translateProcessState(process_->state()); }))
        qCCritical(ProcessLog) << "failed to call getProcessState";
    return state;
}

void QtProcess::setProcessStateChangedHandler(ProcessStateChangedHandler handler)
{
    stateHandler_ = std::move(handler);
}

void QtProcess::onStateChanged(QProcess::ProcessState state)
{
    if (const qint64 pid = process_->processId(); pid != 0)
        qCInfo(ProcessLog) << name_ << "(" << pid << ") has changed its state to" << state;
    else
        qCInfo(ProcessLog) << name_ << "has changed its state to" << state;

    // The security context is held only from the check until the child is running.
    if (state == QProcess::Running)
        securityContext_.reset();
    if (stateHandler_)
        stateHandler_(translateProcessState(state));
    if (state != QProcess::NotRunning || !oversee_)
        return;

    // At most three restarts at once within the window, then a pause.
    if (!restartWindow_.isValid()) {
        qCDebug(ProcessLog) << "Start measuring time between restarts.";
        restartWindow_.start();
    } else if (restartWindow_.elapsed() > timings_.restartWindow.count()) {
        restartCounter_ = 0;
        restartWindow_.invalidate();
    }
    // fetch_add returns the value before the increment, so the count of earlier restarts is
    // compared.
    if (restartCounter_.fetch_add(1) >= kRestartsBeforePause) {
        qCInfo(ProcessLog) << name_ << "was stopped unexpectedly for" << kRestartsBeforePause
                           << " times, do not start it again for" << timings_.keepAlive.count() << "ms.";
        // The timer is not restarted while it runs, so further stops do not push the pause back.
        if (!keepAliveTimer_->isActive())
            keepAliveTimer_->start(clampedMilliseconds(timings_.keepAlive));
        return;
    }
    // The restart is queued, so it does not run inside QProcess's stateChanged signal.
    startProcess(false);
}

// Only logs; whether to restart is decided in onStateChanged. Exit codes other than 0 and 1 log
// nothing.
void QtProcess::onFinished(int exitCode)
{
    if (exitCode == 0)
        qCDebug(ProcessLog) << name_ << "process stopped by itself.";
    else if (exitCode == 1)
        qCDebug(ProcessLog) << name_ << "process stopped unexpectedly, restart it.";
}

void QtProcess::onErrorOccurred(QProcess::ProcessError error)
{
    qCCritical(ProcessLog) << "Error occured with process: " << name_ << ", error:" << error << "-"
                           << process_->errorString();
}

// Clears the counter and the window so three more restarts are allowed; stop() makes the pause
// fire once.
void QtProcess::onKeepAliveTimeout()
{
    qCInfo(ProcessLog) << "Keep" << name_ << "process alive again.";
    restartCounter_ = 0;
    restartWindow_.invalidate();
    keepAliveTimer_->stop();
    startProcess(false);
}

// Each tick restarts a detached child that has been found ended.
void QtProcess::onPingTimeout()
{
    if (detachedChildAlive())
        return;
    qCCritical(ProcessLog) << name_ << "is not running, restart it.";
    startProcess(false);
}

// Any earlier descriptor is closed before the new pid and descriptor are stored; pid 0 leaves
// processFd_ at -1.
void QtProcess::rememberDetachedChild(qint64 pid)
{
    assertPidRange(pid);
    std::lock_guard lock(detachedMutex_);
    if (processFd_ >= 0)
        ::close(processFd_);
    _processPid = pid;
    // Close-on-exec; fails only when the child is already gone (or the
    // kernel is too old, when the id alone has to do).
    processFd_ = pid > 0 ? openProcessFd(static_cast<pid_t>(pid)) : -1;
}

bool QtProcess::detachedChildAlive() const
{
    std::lock_guard lock(detachedMutex_);
    assertPidRange(_processPid);
    if (processFd_ >= 0) {
        // The descriptor turns readable once the child has ended, whether or
        // not anybody has reaped it yet.
        pollfd ended{processFd_, POLLIN, 0};
        // With a zero timeout, poll returns at once. A result above 0 means the descriptor is
        // readable, so the child has ended; 0, and an error too, count as alive.
        return ::poll(&ended, 1, 0) <= 0;
    }
    // No child known: a failed start, to be tried again.
    if (_processPid <= 0)
        return false;
    // Signal 0 only checks that the process exists; EPERM means it exists but may not be
    // signalled, which also counts as alive.
    return ::kill(static_cast<pid_t>(_processPid), 0) == 0 || errno == EPERM;
}

void QtProcess::signalDetachedChild(int signal) const
{
    // detachedChildAlive takes the mutex itself, so the lock is taken only after it returns.
    if (!detachedChildAlive())
        return;
    std::lock_guard lock(detachedMutex_);
    // The descriptor is preferred because it refers to this child alone; the pid is used only when
    // no descriptor could be opened.
    if (processFd_ >= 0)
        sendSignal(processFd_, signal);
    else if (_processPid > 0)
        ::kill(static_cast<pid_t>(_processPid), signal);
}

IQtProcess::Ptr makeProcessController(QThread* qtThread, IQtProcess::ProcessType type, std::wstring const& program,
                                      std::wstring const& workingDirectory, std::vector<std::wstring> const& arguments,
                                      bool validateSignature, QtProcess::Timings timings)
{
    auto* process =
        new QtProcess(qtThread, type, program, workingDirectory, arguments, validateSignature, timings);
    // The deleter does not delete directly; it hands the object to deleteOnItsThread.
    return IQtProcess::Ptr(process, [](IQtProcess* released) { deleteOnItsThread(static_cast<QtProcess*>(released)); });
}
