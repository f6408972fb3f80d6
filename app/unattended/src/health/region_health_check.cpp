/*
 * Periodically asks a health endpoint about the region named in params and reacts to the answer.
 * start resolves the address and queues a task that reschedules itself, probing once each period.
 * An answer arriving after alive_ expired is ignored. An unhealthy region makes the owner restart
 * its connection. A healthy one leads to the offline check: if the owner has been offline past a
 * limit, a metric is recorded, the owner is told, and a backup update offered for this agent
 * version may be started.
 */
#include "unattended/health/region_health_check.h"

#include <algorithm>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/taskscheduler/task_clock.h"
#include "common/util/website_url.h"
#include "service-runtime/params/iparams.h"
#include "unattended/updatecontroller/iupdate_controller.h"

namespace corvale::unattended {

namespace {

constexpr char kHealthPostfix[] = "/health";
constexpr char kRegionKey[] = "CurrentAwsRegion";
constexpr std::chrono::seconds kDefaultPeriod(300);
// Ten years: far longer periods would overflow the scheduler's clock and
// come due at once.
constexpr unsigned long kLongestPeriodSeconds = 315360000;
// Used when ConsiderAsOfflineSec is absent or does not parse as an int.
constexpr int kDefaultOfflineLimitSeconds = 60;
constexpr char kOfflineMetric[] = "unattended-mqtt-offline-health-online";
constexpr char kBackupReason[] = "The device is offline and an update is available on the backup update channel";

} // namespace

RegionHealthCheck::RegionHealthCheck(IOwner& owner, common::IParams& params, common::ITaskQueue& queue,
                                     IApiEndpointCalls& api, IUpdateController const& updateController,
                                     common::metrics::IMetricsCollector& metrics,
                                     std::shared_ptr<common::ITaskClock> clock, std::string agentVersion)
    : owner_(owner), params_(params), queue_(queue), api_(api), updateController_(updateController),
      metrics_(metrics), clock_(std::move(clock)), agentVersion_(std::move(agentVersion)),
      logger_(common::ILogger::create("SessionControllerUnattended"))
{
}

RegionHealthCheck::~RegionHealthCheck()
{
    // Only the periodic tasks are cancelled; an API callback still in flight is guarded by the
    // alive_ weak pointer instead.
    for (auto const task : tasks_)
        queue_.cancel(task);
}

std::string RegionHealthCheck::healthAddress() const
{
    std::string const website = params_.getValue("WebsiteUrl", "");
    std::string address = common::util::generalizeWebsiteUrl(website) + kHealthPostfix;
    // The checks run in order, so OverrideHealthCheckUrl beats the broker-host default, which
    // beats the derived address.
    if (website == kBrokerHost)
        address = kDefaultHealthAddress;
    if (params_.hasValue("OverrideHealthCheckUrl"))
        address = params_.getValue("OverrideHealthCheckUrl", "");
    return address;
}

void RegionHealthCheck::start()
{
    std::string const address = healthAddress();
    // A period that reads as 0 would probe on every tick.
    std::chrono::milliseconds period = kDefaultPeriod;
    // A missing or unparseable value keeps the 300-second default, as does 0. A value of 400000000
    // is capped to 315360000.
    if (auto const seconds = params_.tryGetValueAs<unsigned long>("HealthCheckPeriodSec"); seconds && *seconds > 0)
        period = std::chrono::seconds(std::min(*seconds, kLongestPeriodSeconds));
    tasks_.push_back(queue_.push(
        [this, address](bool& reschedule, std::size_t) {
            probe(address);
            // Setting reschedule keeps the task on the queue, so it runs again after each period.
            reschedule = true;
        },
        period));
}

void RegionHealthCheck::probe(std::string const& address)
{
    // Without a current region, the answer could not be matched, so the API is not called.
    if (params_.getValue(kRegionKey, "").empty()) {
        logger_->error("'%s' key is empty, cannot compare with healthy regions", kRegionKey);
        return;
    }
    api_.checkAwsRegionHealth(address, params_.getValue("ThingName", ""),
                              [this, address, alive = std::weak_ptr<bool>(alive_)](
                                  IApiEndpointCalls::AwsRegionHealthResponse response) {
                                  if (!alive.expired())
                                      onAnswer(address, response);
                              });
}

void RegionHealthCheck::onAnswer(std::string const& address, IApiEndpointCalls::AwsRegionHealthResponse const& response)
{
    auto const region = response.regionStatuses.find(params_.getValue(kRegionKey, ""));
    // A region missing from the answer is treated as Unknown, which does nothing.
    auto const status = region != response.regionStatuses.end() ? region->second : common::AwsRegionStatus::Unknown;
    switch (status) {
    case common::AwsRegionStatus::Unhealthy:
        logger_->info("Current aws region is not healthy, reconnect needed");
        // Returns at once, so the offline and backup-update checks run only for a healthy region.
        owner_.restartConnection();
        return;
    case common::AwsRegionStatus::Unknown:
        logger_->trace("The status of current aws region is unknown");
        return;
    case common::AwsRegionStatus::Healthy:
        logger_->trace("Current aws region is healthy");
        onOffline(address, response);
        return;
    }
}

void RegionHealthCheck::onOffline(std::string const& address, IApiEndpointCalls::AwsRegionHealthResponse const& response)
{
    auto const since = owner_.offlineSince();
    if (!since)
        return;
    // Offline time is measured on the injected clock, in whole seconds.
    auto const elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - *since).count();
    int limit = kDefaultOfflineLimitSeconds;
    if (auto const configured = params_.tryGetValueAs<int>("ConsiderAsOfflineSec"))
        limit = *configured;
    // The limit must be exceeded, not just reached. With 60, an elapsed 60 does nothing and 61
    // acts.
    if (elapsed <= limit)
        return;

    common::metrics::Record offline(kOfflineMetric);
    offline.add("disconnectedTime", static_cast<long long>(elapsed));
    metrics_.addRecord(std::move(offline));
    // Repeats on every healthy answer while the device stays offline past the limit, once per
    // period.
    owner_.onDeviceOffline();

    auto const backup = response.clientVersionOverrides.find(agentVersion_);
    // The offer must be keyed by exactly this agent version, and no update may be running already.
    if (backup == response.clientVersionOverrides.end() || updateController_.isUpdateInProgress())
        return;
    auto const& offer = backup->second;
    // The address the offer came from is checked first; the offer's own version and download
    // address are checked next.
    if (!isUpdateArchiveAddress(address)) {
        logger_->error("A backup update from the health address is taken only over https; version %s ignored",
                       offer.newVersion.c_str());
        return;
    }
    if (!isFolderSafeVersion(offer.newVersion) || !isUpdateArchiveAddress(offer.downloadUrl)) {
        logger_->error("The backup update to version \"%s\" is refused: its version names no folder or its "
                       "archive does not come from an https address",
                       offer.newVersion.c_str());
        return;
    }
    logger_->info("The device is offline and an update is available on the backup update channel, starting update "
                  "flow to version %s",
                  offer.newVersion.c_str());
    common::metrics::Record started(common::metrics::Tag::Unattended::UnattendedUpdateBackupStarted);
    started.add("reason", kBackupReason);
    metrics_.addRecord(std::move(started));
    // The metric is recorded before the owner starts the update flow.
    owner_.startUpdateFlow(offer.newVersion, offer.downloadUrl);
}

} // namespace corvale::unattended
