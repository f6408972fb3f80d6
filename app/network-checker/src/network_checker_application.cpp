/*
 * Connects the checker process to the agent and relays between them. The constructor observes the
 * IPC controller, connects to the Unattended service and becomes the diagnostic's delegate; the
 * destructor clears the delegate and the observer. Texts from the agent are parsed into an
 * envelope that either starts a run or hands a module's address to the test named after that
 * module. Each result the diagnostic reports goes back as one notification, and a disconnection
 * closes the diagnostic before the scheduler quits.
 */
#include "network-checker/network_checker_application.h"

#include "interprocess/types/feature_module_type.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "interprocess/networkchecker/network_checker_messages.h"

namespace corvale::networkchecker {

NetworkCheckerApplication::NetworkCheckerApplication(common::ITaskScheduler& scheduler,
                                                     interprocess::IIpcController& ipc,
                                                     INetworkDiagnostic& diagnostic)
    : scheduler_(scheduler), diagnostic_(diagnostic), ipc_(ipc)
{
    // Observing before connecting means any event the connection raises already finds this object
    // registered.
    ipc_.addObserver(this);
    ipc_.connectToService(common::ToString(common::ApplicationType::Unattended));
    diagnostic_.setDelegate(this);
}

NetworkCheckerApplication::~NetworkCheckerApplication()
{
    // Clearing the delegate stops further results from reaching an application that is being
    // destroyed.
    diagnostic_.setDelegate(nullptr);
    ipc_.removeObserver(this);
}

void NetworkCheckerApplication::onIpcClientDisconnected(std::string const&)
{
    // The quit is left to close's completion, which comes after the aborted tests have reported,
    // so the scheduler stops with 0 only once the diagnostic is idle.
    diagnostic_.close([this] { scheduler_.quit(0); });
}

void NetworkCheckerApplication::onIpcClientMessageReceived(common::ApplicationType const& from,
                                                           std::string const& text)
{
    if (from != common::ApplicationType::Unattended)
        return;
    // A text holding neither request is ignored.
    const auto envelope = AgentToCheckerMessage::FromString(text);
    if (envelope.get<RunTestsRequest>()) {
        logger_.info("Starting network diagnostics...");
        diagnostic_.run();
    } else if (auto const* module = envelope.get<SetExternalModuleUrl>()) {
        // The module's name string is the test name that updateUrl looks up; a name with no test
        // changes nothing.
        const auto name = common::externalfeaturemodule::toString(module->externalModule);
        logger_.info("Settings download url for external module {} to {}", name, module->url);
        diagnostic_.updateUrl(name, module->url);
    }
}

void NetworkCheckerApplication::onNetworkTestResult(std::string const& testName, std::string const& result,
                                                    NetworkTestResultIssue issue, NetworkTestResultSeverity severity)
{
    const CheckerToAgentMessage message(NetworkTestResultNotification{testName, result, issue, severity});
    ipc_.send(common::ApplicationType::Unattended, message.ToString());
}

} // namespace corvale::networkchecker
