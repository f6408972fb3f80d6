#pragma once
// The network checker as a child of the agent.
//
// The child is the signed program "HelmoraNetworkChecker", started at
// construction as an attached child whose signature is checked before every
// start, with the agent's settings from the checker's key list
// (application/application_params.h), and restarted by its controller while
// overseen. It connects to the agent's interprocess server under the role
// NetworkChecker and speaks only the messages of
// interprocess/networkchecker/network_checker_messages.h: the agent reads
// its texts as CheckerToAgentMessage (results go to the application object),
// this object sends AgentToCheckerMessage texts through its channel.

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/logging/ilogger.h"
#include "interprocess/iipc_controller.h"
#include "qtplatform/iqt_process.h"
#include "unattended/networkchecker/inetwork_checker_process.h"

class IQtProcessPlugin;

namespace common {
class IParams;
class ITaskQueue;
} // namespace common

namespace corvale::unattended {

class NetworkCheckerProcess final : public common::networkchecker::INetworkCheckerProcess {
public:
    // Starts the child without waiting for it. `queue` (the agent's
    // "NetworkCheckerProcess") takes the child's state changes onto the main
    // thread; `channel` is bound to the role NetworkChecker. `programFolder`
    // holds the program; empty, the running program's own folder.
    NetworkCheckerProcess(std::unique_ptr<common::ITaskQueue> queue, IQtProcessPlugin const& plugin,
                          common::IParams& params, interprocess::IpcSendChannel const& channel,
                          std::filesystem::path const& programFolder = {});
    // Overseeing off, up to a second for the child to end, then SIGTERM; the
    // controller's release kills a child that is still there.
    ~NetworkCheckerProcess() override;

    NetworkCheckerProcess(NetworkCheckerProcess const&) = delete;
    NetworkCheckerProcess& operator=(NetworkCheckerProcess const&) = delete;

    void runTests() override;
    void setExternalModuleUrl(common::externalfeaturemodule::FeatureModuleType module,
                              std::string const& url) override;
    void overseeProcess(bool on) override;

private:
    void onProcessStateChanged(IQtProcess::ProcessState state);
    void sendModuleUrl(common::externalfeaturemodule::FeatureModuleType module, std::string const& url) const;

    struct StateRelay;

    std::unordered_map<common::externalfeaturemodule::FeatureModuleType, std::string> moduleUrls_;
    // What the controller's handler reaches on the Qt thread; cut before the
    // queue goes, as the controller itself is released later, on that thread.
    std::shared_ptr<StateRelay> relay_;
    IQtProcess::Ptr process_;
    interprocess::IpcSendChannel channel_;
    std::unique_ptr<common::ITaskQueue> queue_;
    // The child's state as the main thread last heard of it: an address set
    // while a change to Running is still on its way goes out with that change,
    // once, and not also at once.
    IQtProcess::ProcessState lastState_ = IQtProcess::NotRunning;
    common::FmtLogger logger_{"NetworkCheckerProcess"};
};

} // namespace corvale::unattended
