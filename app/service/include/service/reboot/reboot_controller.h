#pragma once
// Reboots during a session: the technician's reboot request, the customer
// shutting down, restarting, logging out or sleeping the machine, and the
// session's chat opened again once the machine is back.
//
// A reboot request stores the mode ("RebootMode") and the mark "Rebooted" in
// the service's parameters, which outlive the process, and stops the session
// with AgentRebootRequest: the session controller tells the backend, the
// service application quits and, as its last step, calls initiateReboot().
// A power-off the session window reports (RebootByUser) sets "Rebooted" too
// and tells the session controller through the event bus (SignedOut for a
// logout, EndSession otherwise). The next service instance, on connecting,
// opens "ChatUrl" once (only an http or https address) and clears
// "Rebooted"; without a chat URL the mark stays for a later connect.
//
// A platform that can start in a safe mode has a watchdog: a session that
// has not connected within "SafeModeTimeout" of the machine's start is
// rebooted to the normal mode. This platform has no safe mode.
//
// Everything runs on the main thread, from the session controller's and the
// interprocess controller's tasks; the controller observes both until stop()
// (or its destruction), and both must outlive it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/stoppable.h"
#include "interprocess/iipc_controller.h"
#include "service-runtime/params/reboot_params.h"
#include "service/session/isession_controller.h"

namespace common {
class ILogger;
namespace events {
class IEventBus;
}
namespace metrics {
class IMetricsCollector;
}
} // namespace common

namespace osapi {
class ISystemRestart;
class IUrlOpener;
} // namespace osapi

namespace corvale::service {

class IRebootController : public common::Stoppable {
public:
    ~IRebootController() override = default;

    // Readies the machine for a reboot in `mode`; false when it cannot.
    virtual bool prepareReboot(common::reboot::RebootMode mode) = 0;
    // Restarts the machine now; false (and logged) when the restart was refused.
    virtual bool initiateReboot() = 0;

    // This platform's controller, over the machine's restart and URL opener.
    static std::unique_ptr<IRebootController> create(ISessionController& sessionController,
                                                     interprocess::IIpcController& ipcController,
                                                     std::unique_ptr<common::IRebootParams> rebootParams,
                                                     std::unique_ptr<common::ILogger> logger,
                                                     common::events::IEventBus& eventBus);
};

// What every platform shares: the requests and the parameters.
class AbstractRebootController : public IRebootController,
                                 public ISessionControllerClient,
                                 public interprocess::IIpcControllerClient {
public:
    AbstractRebootController(ISessionController& sessionController, interprocess::IIpcController& ipcController,
                             std::unique_ptr<common::IRebootParams> rebootParams,
                             std::unique_ptr<common::ILogger> logger, common::events::IEventBus& eventBus);
    ~AbstractRebootController() override;
    AbstractRebootController(AbstractRebootController const&) = delete;
    AbstractRebootController& operator=(AbstractRebootController const&) = delete;

    // Leaves both observer sets; false when stopped before.
    bool stop() override;

    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override;
    void onSessionControllerConnected(interprocess::ipcmessages::ProxyInfo proxy) override;
    void onSessionControllerRebootRequestReceived(common::reboot::RebootMode mode) override;
    void onSessionControllerDone(common::AttendedStopReason const& reason) override;
    void onSessionControllerConnecting(bool reconnecting) override;
    void onSessionControllerSetSafeModeTimeout(std::chrono::minutes timeout) override;

protected:
    // Opens the chat's address for the customer.
    virtual void openUrl(std::string const& url) const = 0;
    // Whether the machine runs in its safe mode.
    virtual bool isRebootedToSafeMode() const = 0;
    // Milliseconds since the machine started.
    virtual std::uint64_t uptime() const;

    common::ILogger& logger() const { return *logger_; }

private:
    void checkSafeModeTimeout();

    ISessionController& sessionController_;
    interprocess::IIpcController& ipcController_;
    std::unique_ptr<common::IRebootParams> rebootParams_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::metrics::IMetricsCollector> metrics_;
    common::events::IEventBus& eventBus_;
    bool connectedOnce_ = false;
};

// Linux: the service manager restarts the machine (osapi/system_restart.h),
// the desktop's opener shows web addresses (osapi/url_opener.h); there is no
// safe mode, and every mode restarts normally.
class RebootControllerLinux final : public AbstractRebootController {
public:
    RebootControllerLinux(ISessionController& sessionController, interprocess::IIpcController& ipcController,
                          std::unique_ptr<common::IRebootParams> rebootParams, std::unique_ptr<common::ILogger> logger,
                          common::events::IEventBus& eventBus, std::unique_ptr<osapi::ISystemRestart> restart,
                          std::unique_ptr<osapi::IUrlOpener> urlOpener);
    ~RebootControllerLinux() override;

    bool prepareReboot(common::reboot::RebootMode mode) override;
    bool initiateReboot() override;

protected:
    void openUrl(std::string const& url) const override;
    bool isRebootedToSafeMode() const override { return false; }

private:
    std::unique_ptr<osapi::ISystemRestart> restart_;
    std::unique_ptr<osapi::IUrlOpener> urlOpener_;
};

} // namespace corvale::service
