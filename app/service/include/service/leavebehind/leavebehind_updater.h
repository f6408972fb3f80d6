#pragma once
// The leave-behind applet's self-update: a service started as the role
// LeaveBehindAttended asks it, once its session is done, to check for a newer
// version while updateChecked() is false.
//
// On this platform the update check does nothing: updateLeavebehind() makes
// no query, changes nothing, logs nothing and never tells the delegate, so
// updateChecked() stays false for the life of the process. The updater holds
// what a check would use (the session REST calls, its task queue
// "LeavebehindUpdater", the process parameters) for as long as it lives.

#include <memory>

#include "common/delegate.h"
#include "common/logging/ilogger.h"

namespace common {
class IParams;
class ITaskQueue;
namespace metrics {
class LocalSocketMetricsCollector;
}
} // namespace common

namespace corvale::service {

class ISessionApiEndpointCalls;

class ILeavebehindUpdaterDelegate {
public:
    virtual ~ILeavebehindUpdaterDelegate() = default;
    virtual void onLeavebehindUpdaterDone() = 0;
};

class LeavebehindUpdater : public common::Delegate<ILeavebehindUpdaterDelegate> {
public:
    // `params` must outlive the updater.
    LeavebehindUpdater(std::unique_ptr<ISessionApiEndpointCalls> endpointCalls,
                       std::unique_ptr<common::ITaskQueue> queue, common::IParams& params);
    // Releases the queue, then the REST calls with their pending calls.
    ~LeavebehindUpdater() override;
    LeavebehindUpdater(LeavebehindUpdater const&) = delete;
    LeavebehindUpdater& operator=(LeavebehindUpdater const&) = delete;

    void updateLeavebehind();
    // Whether the update check has been made.
    bool updateChecked() const { return updateChecked_; }

private:
    common::FmtLogger logger_;
    std::unique_ptr<common::metrics::LocalSocketMetricsCollector> metrics_;
    std::unique_ptr<ISessionApiEndpointCalls> endpointCalls_;
    common::IParams& params_;
    std::unique_ptr<common::ITaskQueue> queue_;
    bool updateChecked_ = false;
};

} // namespace corvale::service
