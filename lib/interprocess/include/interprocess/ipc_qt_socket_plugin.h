#pragma once
// The factory of a process's interprocess endpoints. It is a base of the
// network platform object, which hands it the platform's Qt thread: every
// endpoint's transport is moved to that thread and serves it there.

#include <memory>
#include <string>

class QThread;

namespace common {
class ITaskQueue;
}

namespace interprocess {
class IIpcController;
}

class IIpcQtSocketPlugin {
public:
    virtual void initThread(QThread* thread) = 0;
    virtual ~IIpcQtSocketPlugin() = default;
    // A new endpoint named `ownName` (a role name such as "Attended") whose
    // socket paths carry `installationId`; its notifications run on `queue`
    // (interprocess/iipc_controller.h).
    virtual std::unique_ptr<interprocess::IIpcController> createIpcController(
        std::string const& ownName, std::string const& installationId, std::unique_ptr<common::ITaskQueue> queue) = 0;
};

class IpcQtSocketPlugin : public IIpcQtSocketPlugin {
public:
    // Stores the thread and does nothing else. The platform calls it once,
    // before any endpoint is made.
    void initThread(QThread* thread) override { thread_ = thread; }

    std::unique_ptr<interprocess::IIpcController> createIpcController(
        std::string const& ownName, std::string const& installationId,
        std::unique_ptr<common::ITaskQueue> queue) override;

protected:
    // Null until initThread().
    QThread* qtThread() const { return thread_; }

private:
    QThread* thread_ = nullptr;
};
