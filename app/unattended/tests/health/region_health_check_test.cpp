// The region health check on the manual clock: the address it probes, the
// period (and the periods that would probe on every tick), and what each
// answer leads to: a restart, the offline actions after the limit, a backup
// update for this agent's version only, and only from https.
#include "unattended/health/region_health_check.h"

#include <gtest/gtest.h>

#include "common/metrics/metrics_collector.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "scheduler_fixture.h"
#include "service-runtime/params/params.h"
#include "unattended/updatecontroller/iupdate_controller.h"

namespace corvale::unattended {
namespace {

using namespace std::chrono_literals;
using Response = IApiEndpointCalls::AwsRegionHealthResponse;
using common::AwsRegionStatus;

// Backup updates in the answers are keyed by this exact version string.
constexpr char kVersion[] = "5.14.0.1361";

// Only the health probe: each one waits for the test's answer.
class ProbeRecorder final : public IApiEndpointCalls {
public:
    // Each probe keeps its handler, so a test can answer later or not at all. `at` records the
    // clock time of the probe for the period checks.
    struct Probe {
        std::string url;
        std::string thingName;
        std::chrono::steady_clock::time_point at;
        AwsRegionHealthHandler handler;
    };

    explicit ProbeRecorder(common::ITaskClock const& clock) : clock_(clock) {}

    void checkAwsRegionHealth(std::string const& url, std::string const& thingName,
                              AwsRegionHealthHandler handler) override
    {
        probes.push_back({url, thingName, clock_.now(), std::move(handler)});
    }
    // Every other request is refused by returning false; only the health probe is recorded.
    bool requestAppletDownloadParam(std::string const&, std::string const&, AppletDownloadParamHandler) override
    {
        return false;
    }
    bool requestUnattendedUpdateParams(std::string const&, UnattendedUpdateParamsHandler) override { return false; }
    bool requestRemoteExecutionUpdateParams(std::string const&, RemoteExecutionUpdateParamsHandler) override
    {
        return false;
    }
    bool requestVaultEntries(std::string const&, std::string const&, std::string const&, VaultEntriesHandler,
                             std::uint32_t) override
    {
        return false;
    }
    bool requestExternalFeatureModuleUpdateParams(std::string const&,
                                                  ExternalFeatureModuleUpdateParamsHandler) override
    {
        return false;
    }
    bool requestRemoteControlSessionParameters(std::string const&, std::string const&, TextHandler) override
    {
        return false;
    }
    bool requestQuenloCustomerAttendedAppUpdateParams(std::string const&,
                                                      QuenloCustomerAttendedAppUpdateParamsHandler) override
    {
        return false;
    }
    bool requestDeviceTouchToken(std::string const&, std::string const&, TextHandler) override { return false; }

    std::vector<Probe> probes;

private:
    // Bound to the fixture's clock. schedulers is declared before api, so the clock outlives it.
    common::ITaskClock const& clock_;
};

// Answers only isUpdateInProgress.
class UpdateInProgress final : public IUpdateController {
public:
    void downloadUpdate(std::string const&, std::string const&, std::function<void(bool)>) override {}
    void installUpdate(std::wstring const&, bool, std::function<void(bool)>, std::vector<std::wstring> const&) override
    {
    }
    bool isUpdateAvailable() override { return false; }
    // Tests set inProgress to check that a running update blocks the backup update.
    bool isUpdateInProgress() const override { return inProgress; }
    std::string getFileWithFullPath() override { return {}; }
    std::string getAvailableUpdateVersion() const override { return {}; }
    void setUpdateStatus(UpdateStatus) override {}
    UpdateStatus getUpdateStatus() override { return UpdateStatus::Idle; }
    void setUpdateVersion(std::string) override {}
    std::string getUpdateVersion() override { return {}; }
    std::string selectSuitableFolder(std::string const&) const override { return {}; }

    bool inProgress = false;
};

class MetricRecorder final : public common::metrics::IMetricsCollector {
public:
    void addRecord(common::metrics::Record&& record) override { records.push_back(record.toMessage()); }
    // Error records get an "error " prefix so they can be told apart in `records`.
    void addErrorRecord(common::metrics::Record&& record) override { records.push_back("error " + record.toMessage()); }
    void flush() override {}

    std::vector<std::string> records;
};

// The fixture itself is the check's owner. Every restart, offline and update call is appended to
// `actions` in the order it happens.
class RegionHealthCheckTest : public ::testing::Test, public RegionHealthCheck::IOwner {
protected:
    RegionHealthCheckTest()
    {
        // `values` stays a usable pointer after the move because `params` keeps the layer.
        auto layer = MapLayer::make(common::IParams::AccessLevel::ReadWrite);
        values = layer.get();
        params.addLayer(std::move(layer), 0, false);
        set("WebsiteUrl", "helmora.example.com");
        set("CurrentAwsRegion", "eu-central-1");
        set("ThingName", "device-7");
    }

    void set(std::string const& key, std::string const& value) { values->setValue(key, value, false); }

    // RegionHealthCheck::IOwner
    std::optional<std::chrono::steady_clock::time_point> offlineSince() const override { return downSince; }
    void restartConnection() override { actions.push_back("restart"); }
    void onDeviceOffline() override { actions.push_back("offline"); }
    void startUpdateFlow(std::string const& newVersion, std::string const& downloadUrl) override
    {
        actions.push_back("update " + newVersion + " " + downloadUrl);
    }

    std::unique_ptr<RegionHealthCheck> makeCheck()
    {
        // The queue's name, "SessionControllerUnattended", is also the tag the later test counts
        // errors under.
        return std::make_unique<RegionHealthCheck>(*this, params, *queue, api, updates, metrics, schedulers.clock,
                                                   kVersion);
    }

    // Lets `duration` pass in steps of a second, running what falls due.
    void pass(std::chrono::seconds duration)
    {
        // The clock moves before the tasks run, so a probe due at 300 s is recorded at exactly 300
        // s.
        for (auto passed = 0s; passed < duration; passed += 1s) {
            schedulers.clock->advance(1s);
            for (int i = 0; i < 5; ++i)
                scheduler->runNextTask({}, false);
        }
    }

    SchedulerFixture schedulers;
    std::shared_ptr<common::TaskScheduler> scheduler = schedulers.makeScheduler();
    std::unique_ptr<common::ITaskQueue> queue = scheduler->getTaskQueue("SessionControllerUnattended");
    fixtures::LogCapture log;
    common::Params params;
    common::IParams* values = nullptr;
    ProbeRecorder api{*schedulers.clock};
    UpdateInProgress updates;
    MetricRecorder metrics;
    std::optional<std::chrono::steady_clock::time_point> downSince;
    std::vector<std::string> actions;
};

TEST_F(RegionHealthCheckTest, TheAddressComesFromTheWebsiteTheBrokerHostOrTheOverride)
{
    struct Case {
        std::string website;
        std::optional<std::string> override;
        std::string address;
    };
    std::vector<Case> const cases = {
        {"helmora.example.com", {}, "https://helmora.example.com/health"},
        {"https://helmora.example.com", "", "https://helmora.example.com/health"},
        {RegionHealthCheck::kBrokerHost, {}, RegionHealthCheck::kDefaultHealthAddress},
        {RegionHealthCheck::kBrokerHost, "https://probe.example/h", "https://probe.example/h"},
        {"helmora.example.com", "https://probe.example/h", "https://probe.example/h"},
        {"", {}, "/health"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.website);
        set("WebsiteUrl", c.website);
        values->removeValue("OverrideHealthCheckUrl");
        if (c.override)
            set("OverrideHealthCheckUrl", *c.override);
        EXPECT_EQ(makeCheck()->healthAddress(), c.address);
    }
}

TEST_F(RegionHealthCheckTest, ProbesComeOncePerPeriodAndAPeriodThatReadsAsZeroIsTheDefault)
{
    struct Case {
        std::optional<std::string> period;
        std::vector<int> probesAt; // seconds after the start, within 610 s
    };
    // An absent, unreadable or zero period uses 300 s. "250s" reads as 250.
    std::vector<Case> const cases = {
        {{}, {300, 600}}, {"30", {}}, {"abc", {300, 600}}, {"0", {300, 600}}, {"250s", {250, 500}},
        // Longer than the clock can count: not at once either.
        {"99999999999999999999", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.period.value_or("absent"));
        values->removeValue("HealthCheckPeriodSec");
        if (c.period)
            set("HealthCheckPeriodSec", *c.period);
        api.probes.clear();
        auto check = makeCheck();
        // Captured before start() so probe times are measured from the start.
        auto const start = schedulers.clock->now();
        check->start();
        pass(610s);
        std::vector<int> at;
        for (auto const& probe : api.probes)
            at.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(probe.at - start).count()));
        std::vector<int> expected = c.probesAt;
        // Builds 30, 60 … 600: every 30 s within 610 s.
        if (c.period == "30")
            for (int s = 30; s <= 610; s += 30)
                expected.push_back(s);
        EXPECT_EQ(at, expected);
        for (auto const& probe : api.probes) {
            EXPECT_EQ(probe.url, "https://helmora.example.com/health");
            EXPECT_EQ(probe.thingName, "device-7");
        }
    }
}

TEST_F(RegionHealthCheckTest, EachAnswerLeadsToWhatItsRegionNeeds)
{
    std::string const backupUrl = "https://updates.example/agent-6.0.zip";
    // The only backup is for this agent's own version.
    std::map<std::string, IApiEndpointCalls::BackupUpdate> const backupForUs = {{kVersion, {"6.0", backupUrl}}};
    std::string const offlineMetric = R"(tag=unattended-mqtt-offline-health-online, disconnectedTime="61")";
    std::string const backupMetric = "tag=unattended-update-backup-started, reason=\"The device is offline and an "
                                     "update is available on the backup update channel\"";
    struct Case {
        std::string name;
        std::map<std::string, AwsRegionStatus> regions;
        std::map<std::string, IApiEndpointCalls::BackupUpdate> backups;
        std::optional<int> downFor; // seconds
        std::vector<std::string> actions;
        std::vector<std::string> metrics;
        std::function<void()> before = {};
    };
    // Unhealthy always restarts. Being down 60 s is within the limit and 61 s is past it, which
    // triggers offline handling. The backup is only taken for this exact version, with no update
    // in progress, https on both addresses and a version that names a folder.
    std::vector<Case> const cases = {
        {"region missing", {{"us-east-1", AwsRegionStatus::Unhealthy}}, backupForUs, 600, {}, {}},
        {"unhealthy while down", {{"eu-central-1", AwsRegionStatus::Unhealthy}}, backupForUs, 600, {"restart"}, {}},
        {"unhealthy while up", {{"eu-central-1", AwsRegionStatus::Unhealthy}}, {}, {}, {"restart"}, {}},
        {"healthy while up", {{"eu-central-1", AwsRegionStatus::Healthy}}, backupForUs, {}, {}, {}},
        {"down for the limit", {{"eu-central-1", AwsRegionStatus::Healthy}}, backupForUs, 60, {}, {}},
        {"down past the limit",
         {{"eu-central-1", AwsRegionStatus::Healthy}},
         backupForUs,
         61,
         {"offline", "update 6.0 " + backupUrl},
         {offlineMetric, backupMetric}},
        {"a backup for another version",
         {{"eu-central-1", AwsRegionStatus::Healthy}},
         {{"5.14.0.1360", {"6.0", backupUrl}}},
         61,
         {"offline"},
         {offlineMetric}},
        {"an update in progress",
         {{"eu-central-1", AwsRegionStatus::Healthy}},
         backupForUs,
         61,
         {"offline"},
         {offlineMetric},
         [&] { updates.inProgress = true; }},
        {"a limit of 120 s",
         {{"eu-central-1", AwsRegionStatus::Healthy}},
         backupForUs,
         61,
         {},
         {},
         [&] { set("ConsiderAsOfflineSec", "120"); }},
        {"a backup from a plain-http health address",
         {{"eu-central-1", AwsRegionStatus::Healthy}},
         backupForUs,
         61,
         {"offline"},
         {offlineMetric},
         [&] { set("OverrideHealthCheckUrl", "http://probe.example/health"); }},
        {"a backup whose version names no folder",
         {{"eu-central-1", AwsRegionStatus::Healthy}},
         {{kVersion, {"..", backupUrl}}},
         61,
         {"offline"},
         {offlineMetric}},
        {"a backup from a plain-http address",
         {{"eu-central-1", AwsRegionStatus::Healthy}},
         {{kVersion, {"6.0", "http://updates.example/agent-6.0.zip"}}},
         61,
         {"offline"},
         {offlineMetric}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        updates.inProgress = false;
        values->removeValue("ConsiderAsOfflineSec");
        values->removeValue("OverrideHealthCheckUrl");
        set("HealthCheckPeriodSec", "10");
        if (c.before)
            c.before();
        actions.clear();
        metrics.records.clear();
        api.probes.clear();
        auto check = makeCheck();
        check->start();
        pass(10s);
        ASSERT_EQ(api.probes.size(), 1u);
        // downSince is set after the probe and before the answer, so the check sees the connection
        // down for exactly downFor seconds.
        downSince.reset();
        if (c.downFor)
            downSince = schedulers.clock->now() - std::chrono::seconds(*c.downFor);
        // The answer runs synchronously by calling the stored handler.
        api.probes[0].handler(Response{c.regions, c.backups});
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(metrics.records, c.metrics);
    }
}

TEST_F(RegionHealthCheckTest, WithoutARegionNothingIsAskedAndAnUnreadableLimitReadsAsZero)
{
    set("HealthCheckPeriodSec", "10");
    set("CurrentAwsRegion", "");
    auto check = makeCheck();
    check->start();
    pass(20s);
    EXPECT_EQ(api.probes.size(), 0u);
    // The error is logged at each of the two periods, at 10 s and 20 s.
    EXPECT_EQ(log.count("SessionControllerUnattended", "error",
                        "'CurrentAwsRegion' key is empty, cannot compare with healthy regions"),
              2u);

    set("CurrentAwsRegion", "eu-central-1");
    set("ConsiderAsOfflineSec", "abc");
    pass(10s);
    ASSERT_EQ(api.probes.size(), 1u);
    // The limit reads as zero, so one second down is already past it.
    downSince = schedulers.clock->now() - 1s;
    api.probes[0].handler(Response{{{"eu-central-1", AwsRegionStatus::Healthy}}, {}});
    EXPECT_EQ(actions, std::vector<std::string>{"offline"});

    // Gone: its task is cancelled and a late answer is ignored.
    pass(10s);
    ASSERT_EQ(api.probes.size(), 2u);
    // The second probe is still unanswered when the check is destroyed.
    check.reset();
    pass(30s);
    EXPECT_EQ(api.probes.size(), 2u);
    // This answer reports an unhealthy region but arrives after destruction, so no restart
    // follows.
    api.probes[1].handler(Response{{{"eu-central-1", AwsRegionStatus::Unhealthy}}, {}});
    EXPECT_EQ(actions, std::vector<std::string>{"offline"});
}

} // namespace
} // namespace corvale::unattended
