#pragma once
// The region health check the agent's session controller starts
// (startAwsHealthChecking).
//
// Every period it asks the health endpoint which backend regions are healthy
// (the REST client's checkAwsRegionHealth) and acts for the agent's own
// region, the parameter "CurrentAwsRegion":
//  - unhealthy: the backend link is restarted, nothing else;
//  - healthy while the link has been down for longer than "ConsiderAsOfflineSec"
//    seconds (60 when absent): the device counts as offline: the metric
//    "unattended-mqtt-offline-health-online" with the whole seconds it has
//    been down, the owner's onDeviceOffline(), and, when the answer offers a
//    backup update for this agent's own version and no update is in progress,
//    the metric "unattended-update-backup-started" and the update flow to it;
//  - absent from the answer, or no region set: nothing but a log line.
// The health address is "WebsiteUrl" made an absolute https address with
// "/health" after it, the default address when "WebsiteUrl" is the device
// broker's host, or "OverrideHealthCheckUrl" when that is set. The period is
// "HealthCheckPeriodSec" seconds; absent, not a number or 0: 300 s, and at
// most ten years, so the probe never runs on every tick. The first
// probe comes one period after start().
//
// Only the authenticated backend chooses what is installed: a backup update
// counts only when the health address is https, and only with a version that
// names a folder and an https archive address (iupdate_controller.h).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "unattended/rest/iapi_endpoint_calls.h"

namespace common {
class ILogger;
class IParams;
class ITaskClock;
class ITaskQueue;
namespace metrics {
class IMetricsCollector;
}
} // namespace common

namespace corvale::unattended {

class IUpdateController;

class RegionHealthCheck {
public:
    // What the check needs of the session controller that runs it.
    class IOwner {
    public:
        virtual ~IOwner() = default;
        // When the backend link went down, on the steady clock the check is
        // given; none while it is up.
        virtual std::optional<std::chrono::steady_clock::time_point> offlineSince() const = 0;
        // The connection controller's requestRestart().
        virtual void restartConnection() = 0;
        // The session controller's delegate's onDeviceOffline(), when it has one.
        virtual void onDeviceOffline() = 0;
        virtual void startUpdateFlow(std::string const& newVersion, std::string const& downloadUrl) = 0;
    };

    // The device broker's host name: as "WebsiteUrl" it gives the default
    // health address.
    static constexpr char kBrokerHost[] = "a3kv7w0hbxq2l-ats.iot.eu-central-1.amazonaws.com";
    static constexpr char kDefaultHealthAddress[] = "https://health.brivant-remote.support/health";

    // Everything given must outlive the check. Its tasks on `queue` are
    // cancelled and the answers to its probes ignored once it is gone.
    // `clock` is the steady clock `offlineSince()` reads.
    RegionHealthCheck(IOwner& owner, common::IParams& params, common::ITaskQueue& queue, IApiEndpointCalls& api,
                      IUpdateController const& updateController, common::metrics::IMetricsCollector& metrics,
                      std::shared_ptr<common::ITaskClock> clock, std::string agentVersion);
    ~RegionHealthCheck();

    // Fixes the address and the period and pushes the periodic probe; each
    // call adds a probe of its own.
    void start();

    // The address start() uses.
    std::string healthAddress() const;

private:
    void probe(std::string const& address);
    void onAnswer(std::string const& address, IApiEndpointCalls::AwsRegionHealthResponse const& response);
    void onOffline(std::string const& address, IApiEndpointCalls::AwsRegionHealthResponse const& response);

    IOwner& owner_;
    common::IParams& params_;
    common::ITaskQueue& queue_;
    IApiEndpointCalls& api_;
    IUpdateController const& updateController_;
    common::metrics::IMetricsCollector& metrics_;
    std::shared_ptr<common::ITaskClock> clock_;
    std::string agentVersion_;
    std::unique_ptr<common::ILogger> logger_;
    std::vector<std::size_t> tasks_;
    // Answers that come after the check is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace corvale::unattended
