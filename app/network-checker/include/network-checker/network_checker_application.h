#pragma once
// The network checker process: a child of the unattended agent that connects
// back to the agent's interprocess server, runs the network tests when the
// agent asks and sends each result back. It has no server of its own and
// ends when its connection to the agent ends.
//
// From the agent ("Unattended"; texts of any other role are ignored), read as
// AgentToCheckerMessage (interprocess/networkchecker/network_checker_messages.h):
//   RunTestsRequest       runs every test (again: a run under way is aborted first)
//   SetExternalModuleUrl  hands the address to the test named after the module
// To the agent: one NetworkTestResultNotification per finished test.
//
// Any disconnection (also a connection that could not be made) closes the
// diagnostic, which drops the results of the tests it aborts, and then quits
// the scheduler with 0; the agent starts the checker again.

#include <string>
#include <vector>

#include "interprocess/iipc_controller.h"
#include "network-checker/network_diagnostic.h"

namespace common {
class ITaskScheduler;
}

namespace corvale::networkchecker {

class NetworkCheckerApplication final : public interprocess::IIpcControllerClient,
                                        public INetworkDiagnosticDelegate {
public:
    // Observes `ipc`, connects it to the agent and becomes the diagnostic's
    // delegate. All three must outlive the application.
    NetworkCheckerApplication(common::ITaskScheduler& scheduler, interprocess::IIpcController& ipc,
                              INetworkDiagnostic& diagnostic);
    ~NetworkCheckerApplication() override;
    NetworkCheckerApplication(NetworkCheckerApplication const&) = delete;
    NetworkCheckerApplication& operator=(NetworkCheckerApplication const&) = delete;

    // interprocess::IIpcControllerClient
    void onIpcClientDisconnected(std::string const& name) override;
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& text) override;

    // INetworkDiagnosticDelegate
    void onNetworkTestResult(std::string const& testName, std::string const& result,
                             NetworkTestResultIssue issue, NetworkTestResultSeverity severity) override;
    // The process stays for the next request.
    void onFinished() override {}

private:
    common::FmtLogger logger_{"NetworkChecker"};
    common::ITaskScheduler& scheduler_;
    INetworkDiagnostic& diagnostic_;
    interprocess::IIpcController& ipc_;
};

// The role's main function: argv[0] first; returns the exit code. The
// parameters are the command line's ("LogLevel", "InstallationId",
// "BaseUrl" and what the agent passes besides).
int NetworkCheckerMain(std::vector<std::string> const& arguments);

} // namespace corvale::networkchecker
