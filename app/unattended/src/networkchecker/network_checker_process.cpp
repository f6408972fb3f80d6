/*
 * Starts the network checker as an attached child process and talks to it over an IPC send
 * channel: runTests asks it to run its tests, and feature module addresses are kept in moduleUrls_
 * and sent to it whenever the process reaches the Running state. The process controller's state
 * handler moves each change onto queue_ as a task, so onProcessStateChanged runs there rather than
 * on the controller's thread. A shared StateRelay lets the handler outlive this object: the
 * destructor clears the relay's owner under its mutex, and state changes after that are dropped.
 */
#include "unattended/networkchecker/network_checker_process.h"

#include <mutex>

#include "application/application_params.h"
#include "common/taskscheduler/itask_queue.h"
#include "interprocess/networkchecker/network_checker_messages.h"
#include "qtplatform/iqt_platform.h"
#include "service-runtime/roles/process_names.h"

namespace corvale::unattended {

using common::externalfeaturemodule::FeatureModuleType;

// Shared between this object and the state handler; owner is null once the destructor has cleared
// it, and mutex orders that clearing against a handler in progress.
struct NetworkCheckerProcess::StateRelay {
    std::mutex mutex;
    NetworkCheckerProcess* owner = nullptr;
};

NetworkCheckerProcess::NetworkCheckerProcess(std::unique_ptr<common::ITaskQueue> queue, IQtProcessPlugin const& plugin,
                                             common::IParams& params, interprocess::IpcSendChannel const& channel,
                                             std::filesystem::path const& programFolder)
    : relay_(std::make_shared<StateRelay>()),
      process_(plugin.createProcessController(
          IQtProcess::Attached, common::util::getProcessName(common::ApplicationType::NetworkChecker),
          programFolder.wstring(),
          common::application::getApplicationParams(common::ApplicationType::NetworkChecker, {params}), true)),
      channel_(channel),
      queue_(std::move(queue))
{
    relay_->owner = this;
    // The handler holds the relay rather than this, so a call after destruction finds owner null
    // instead of a dangling pointer.
    process_->setProcessStateChangedHandler([relay = relay_](IQtProcess::ProcessState state) {
        std::lock_guard lock(relay->mutex);
        if (!relay->owner)
            return;
        NetworkCheckerProcess* owner = relay->owner;
        // The push happens under the relay lock, so every task is queued before the destructor
        // clears owner and finishes the queue.
        owner->queue_->push([owner, state](bool&, std::size_t) { owner->onProcessStateChanged(state); },
                            std::chrono::milliseconds(0));
    });
    // The process starts only after the handler is set, so its first change to Running reaches the
    // handler.
    process_->startProcess(false);
}

NetworkCheckerProcess::~NetworkCheckerProcess()
{
    process_->overseeProcess(false);
    // The process gets up to 1000 ms to finish before terminateProcess.
    process_->waitForFinished(std::chrono::milliseconds(1000));
    process_->terminateProcess();
    {
        std::lock_guard lock(relay_->mutex);
        relay_->owner = nullptr;
    }
    // State changes still waiting would only resend addresses to a checker
    // that is going.
    queue_->finish(common::EMPTY_TASK, true);
    // The queue goes before the process controller, after the tasks that use it have been
    // finished.
    queue_.reset();
    process_.reset();
}

void NetworkCheckerProcess::runTests()
{
    channel_.send(corvale::networkchecker::AgentToCheckerMessage(corvale::networkchecker::RunTestsRequest{}).ToString());
}

void NetworkCheckerProcess::setExternalModuleUrl(FeatureModuleType module, std::string const& url)
{
    moduleUrls_[module] = url;
    // The address is sent at once only when both the last state handled on the queue and the
    // controller's current state are Running; otherwise the stored address goes out on the next
    // change to Running.
    if (lastState_ == IQtProcess::Running && process_->getProcessState() == IQtProcess::Running)
        sendModuleUrl(module, url);
}

void NetworkCheckerProcess::overseeProcess(bool on)
{
    process_->overseeProcess(on);
}

void NetworkCheckerProcess::onProcessStateChanged(IQtProcess::ProcessState state)
{
    lastState_ = state;
    if (state != IQtProcess::Running)
        return;
    // On each change to Running, every stored address is sent again, so a restarted checker gets
    // them all.
    for (auto const& [module, url] : moduleUrls_)
        sendModuleUrl(module, url);
}

void NetworkCheckerProcess::sendModuleUrl(FeatureModuleType module, std::string const& url) const
{
    logger_.debug("Passing the address of module {} to the network checker", static_cast<int>(module));
    channel_.send(
        corvale::networkchecker::AgentToCheckerMessage(corvale::networkchecker::SetExternalModuleUrl{module, url})
            .ToString());
}

} // namespace corvale::unattended
