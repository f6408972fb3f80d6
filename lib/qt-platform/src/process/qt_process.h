#pragma once
// The controller of one child program (qtplatform/iqt_process.h).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>

#include "qtplatform/iqt_process.h"

class QThread;
class QTimer;

namespace common::util {
class IFileSecurityContext;
}

// A QProcess whose child marks every inherited descriptor above standard
// error close-on-exec before the program runs.
class CloseFdsBeforeExecProcess : public QProcess {
    Q_OBJECT
protected:
    void setupChildProcess() override;
};

class QtProcess : public QObject, public IQtProcess {
    Q_OBJECT
public:
    // The controller's clock; tests shorten it.
    struct Timings {
        // Pause after the fourth stop within the restart window.
        std::chrono::milliseconds keepAlive{300000};
        // How often a detached child is checked.
        std::chrono::milliseconds ping{5000};
        // Stops further apart than this start a new count.
        std::chrono::milliseconds restartWindow{10000};
        // How long startProcess(true) waits for the start.
        std::chrono::milliseconds startWait{3000};
    };

    QtProcess(QThread* qtThread, ProcessType type, std::wstring const& program, std::wstring const& workingDirectory,
              std::vector<std::wstring> const& arguments, bool validateSignature, Timings timings);
    ~QtProcess() override;

    void startProcess(bool wait) override;
    void terminateProcess() override;
    void killProcess() override;
    void overseeProcess(bool enable) override;
    bool waitForFinished(std::chrono::milliseconds timeout) override;
    ProcessState getProcessState() const override;
    void setProcessStateChangedHandler(ProcessStateChangedHandler handler) override;

    static ProcessState translateProcessState(QProcess::ProcessState state);

private:
    void internalStartProcess();
    void internalWaitForStartProcess();
    void internalTerminateProcess();
    void internalKillProcess();

    void onStateChanged(QProcess::ProcessState state);
    void onFinished(int exitCode);
    void onErrorOccurred(QProcess::ProcessError error);
    void onKeepAliveTimeout();
    void onPingTimeout();

    // Runs `work` on the Qt thread and waits for it (directly when already there).
    template <class Work>
    bool callBlocking(Work&& work) const;

    // The detached child: its id and a descriptor that keeps naming that very
    // process, so that a recycled id is never signalled.
    void rememberDetachedChild(qint64 pid);
    bool detachedChildAlive() const;
    void signalDetachedChild(int signal) const;

    std::unique_ptr<CloseFdsBeforeExecProcess> process_;
    ProcessType type_;
    QString name_;
    std::atomic<bool> oversee_{true};
    std::atomic<std::int32_t> restartCounter_{0};
    QElapsedTimer restartWindow_;
    QTimer* keepAliveTimer_;
    QTimer* pingTimer_;
    mutable std::mutex detachedMutex_;
    qint64 _processPid = 0;
    int processFd_ = -1;
    std::unique_ptr<common::util::IFileSecurityContext> securityContext_;
    bool validateSignature_;
    ProcessStateChangedHandler stateHandler_;
    Timings timings_;
};

// What the platform's process plug-in hands out: a controller on `qtThread`,
// disposed of on that thread.
IQtProcess::Ptr makeProcessController(QThread* qtThread, IQtProcess::ProcessType type, std::wstring const& program,
                                      std::wstring const& workingDirectory, std::vector<std::wstring> const& arguments,
                                      bool validateSignature, QtProcess::Timings timings = {});
