#pragma once
// A child program the platform starts on its Qt thread and keeps alive.
//
// Attached: the child is a Qt-managed child process; every state change is
// reported and, while the controller oversees it, a stopped child is started
// again, at once for the first three stops within ten seconds of the first,
// then only after a pause of five minutes.
// Detached: the child runs on its own; the controller checks every five
// seconds that it still lives and starts the program again when it is gone,
// until the controller is destroyed (a detached child outlives it).
//
// A start may first validate the executable's code signature
// (common/util/file_security.h); a program that fails stays unstarted.
// A relative program names a file in the working directory, which defaults to
// the running program's own folder.
//
// The controller comes from the platform's process plug-in; its owner
// disposes of it through the returned pointer, which deletes it on the Qt
// thread. Destroying it kills a running attached child.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class IQtProcess {
public:
    enum ProcessType : std::int32_t {
        Attached = 0,
        Detached = 1,
    };

    // Qt's process states, one to one.
    enum ProcessState : std::int32_t {
        NotRunning = 0,
        Starting = 1,
        Running = 2,
    };

    using ProcessStateChangedHandler = std::function<void(ProcessState)>;
    using Ptr = std::unique_ptr<IQtProcess, std::function<void(IQtProcess*)>>;

    virtual ~IQtProcess() = default;

    // Starts the program on the Qt thread; with `wait`, also waits up to three
    // seconds for an attached child to have started. Not on the Qt thread.
    virtual void startProcess(bool wait) = 0;
    // SIGTERM to the child. An overseen attached child, and a detached one,
    // is started again afterwards: turn overseeing off (attached) or destroy
    // the controller (detached) to stop it for good.
    virtual void terminateProcess() = 0;
    // SIGKILL to an attached child; does nothing to a detached one.
    virtual void killProcess() = 0;
    // Turns restarting an attached child on or off; turning it on starts a
    // child that is not running at once.
    virtual void overseeProcess(bool enable) = 0;
    // Waits, holding the Qt thread, for an attached child to finish; false
    // when it did not in time, and at once for a detached child.
    virtual bool waitForFinished(std::chrono::milliseconds timeout) = 0;
    // The attached child's state; a detached child always reads NotRunning.
    virtual ProcessState getProcessState() const = 0;
    // Called on the Qt thread with each state change of an attached child.
    // Install it before the first start.
    virtual void setProcessStateChangedHandler(ProcessStateChangedHandler handler) = 0;
};
