// The agent's session controller looking for updates and probing the
// region health, on the manual clock: the update periods and the periods
// that would check on every tick, the standard check from the backend's
// offer to the stop for the update, offers refused before anything is
// fetched, and what a health answer makes the controller do with its link,
// its delegate and its update flow.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interprocess/messages/ipcmessages.h"
#include "session_controller_test_support.h"

namespace agenttest {
namespace {

namespace messages = interprocess::ipcmessages;
using Api = corvale::unattended::IApiEndpointCalls;
using Status = corvale::unattended::IUpdateController::UpdateStatus;
using corvale::unattended::h7mcommands::UpdateYourself;

// Default update period of one day, 24 × 60 × 60 × 1000 ms. It is expected when no period key is
// set or when the value reads as zero or as no number.
constexpr std::chrono::milliseconds kDay = 86400000ms;
// 3650 days × 86400000 ms. A period too large for the clock is expected to be held to this, so the
// check waits rather than firing at once.
constexpr std::chrono::milliseconds kTenYears = 315360000000ms;

// The application object, counting what the region health tells it.
class OfflineCountingDelegate final : public corvale::unattended::ISessionControllerDelegate {
public:
    // Each onDeviceOffline call adds one; the health test resets it after every case, because the
    // fixture keeps this delegate across cases.
    int offline = 0;
    // Stop types in the order onSessionControllerDone reports them.
    std::vector<StopType> done;

    void onSessionControllerDone(common::UnattendedStopReason const& reason) override
    {
        done.push_back(reason.type());
    }
    void startRemoteSession() override {}
    void stopRemoteSession(common::UnattendedStopReason const&) override {}
    bool isRemoteSessionActive() const override { return false; }
    void onDeviceOffline() override { ++offline; }
    void sendWakeOnLan(std::vector<std::string>) override {}
};

// Builds the backend's update offer from a version and a download address, both moved into the
// record.
UpdateYourself offer(std::string version, std::string url)
{
    UpdateYourself record;
    record.NewVersion = std::move(version);
    record.DownloadUrl = std::move(url);
    return record;
}

class SessionControllerUpdateCheckingTest : public SessionControllerFixture {
protected:
    // Moves the clock by `duration` at once and lets the due tasks run.
    void pass(std::chrono::milliseconds duration)
    {
        // The manual clock jumps the whole duration in one step. runFor then gives the tasks that
        // have come due 50 ms to run.
        clock->advance(duration);
        runFor(50ms);
    }

    // Makes the controller with the offline-counting delegate.
    void makeCounting()
    {
        // The fixture's own delegate is detached before the counting one is attached. After this,
        // offline reports land in `counting`, not in the fixture's `delegate`.
        make();
        controller->setDelegate(nullptr);
        controller->setDelegate(&counting);
    }

    // Outlives each make(), so its counters carry over between cases unless a test clears them.
    OfflineCountingDelegate counting;
};

TEST_F(SessionControllerUpdateCheckingTest, ChecksComeOncePerPeriodAndAPeriodThatReadsAsZeroIsTheDefault)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::chrono::milliseconds period;
    };
    // A minutes value that is no number, or zero, falls back to the day. A milliseconds key beats
    // the minutes key even when it is no number: that case gives the day, not the 30 minutes.
    const std::vector<Case> cases = {
        {"no key", {}, kDay},
        {"thirty minutes", {{"UpdatePeriodInM", "30"}}, 1800000ms},
        {"minutes that are no number", {{"UpdatePeriodInM", "abc"}}, kDay},
        {"zero minutes", {{"UpdatePeriodInM", "0"}}, kDay},
        {"milliseconds win over minutes", {{"UpdatePeriodInMs", "5000"}, {"UpdatePeriodInM", "30"}}, 5000ms},
        {"milliseconds that are no number", {{"UpdatePeriodInMs", "abc"}, {"UpdatePeriodInM", "30"}}, kDay},
        // Longer than the clock can count: ten years, not at once.
        {"more milliseconds than the clock holds", {{"UpdatePeriodInMs", "99999999999999999999"}}, kTenYears},
        {"more minutes than the clock holds", {{"UpdatePeriodInM", "9999999999999999"}}, kTenYears},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the keys left by the previous case. Offline is removed too, because an offline
        // agent checks once at the start and would add an extra entry.
        for (auto const* key : {"UpdatePeriodInM", "UpdatePeriodInMs", "Offline"})
            store->removeValue(key);
        for (auto const& [key, value] : c.keys)
            store->setValue(key, value, false);
        // Builds a new controller per case, so it reads only this case's keys.
        make();

        std::vector<std::string> tryCountsSeen;
        // Records the stored try count at the moment each check runs, to tell an immediate check
        // from a periodic one.
        controller->startUpdateChecking(
            [&](bool&, unsigned long) { tryCountsSeen.push_back(param("UpdateTryCount")); });
        // Set to a nonzero value so that the reset to "0" done by a periodic check shows.
        store->setValue("UpdateTryCount", "7", false);
        // For thirty minutes this passes 1799000 ms, one second short of the period, so no check
        // may have run yet.
        pass(c.period - 1s);
        EXPECT_TRUE(tryCountsSeen.empty());
        pass(1s);
        // Every periodic check starts with a cleared try count.
        EXPECT_EQ(tryCountsSeen, std::vector<std::string>{"0"});
        // Counted up again so the second check must reset it afresh. The next full period then
        // brings exactly one more check.
        store->setValue("UpdateTryCount", "7", false);
        pass(c.period);
        EXPECT_EQ(tryCountsSeen, (std::vector<std::string>{"0", "0"}));
    }
}

TEST_F(SessionControllerUpdateCheckingTest, AnOfflineAgentChecksOnceAtOnceAndThenEveryPeriod)
{
    // With Offline set, the controller checks at once, before the first period has passed.
    store->setValue("Offline", "1", false);
    store->setValue("UpdatePeriodInM", "30", false);
    store->setValue("UpdateTryCount", "3", false);
    make();
    std::vector<std::string> tryCountsSeen;
    controller->startUpdateChecking([&](bool&, unsigned long) { tryCountsSeen.push_back(param("UpdateTryCount")); });
    // No clock movement is needed for the immediate check; running the queue is enough.
    runFor(50ms);
    // The immediate check leaves the count as it is.
    EXPECT_EQ(tryCountsSeen, std::vector<std::string>{"3"});
    pass(30min);
    EXPECT_EQ(tryCountsSeen, (std::vector<std::string>{"3", "0"}));
    pass(30min);
    // A third check after the second 30 minutes shows the period repeats after the reset.
    EXPECT_EQ(tryCountsSeen.size(), 3u);
}

TEST_F(SessionControllerUpdateCheckingTest, TheStandardCheckFollowsTheBackendsOfferToTheStopForTheUpdate)
{
    store->setValue("UpdatePeriodInM", "30", false);
    make();
    // Starts the built-in check, which asks the backend for update parameters instead of calling a
    // test callback.
    controller->startUnattendedUpdateChecking();
    pass(30min);
    ASSERT_EQ(api->updateChecks.size(), 1u);
    EXPECT_EQ(api->updateChecks[0].baseUrl, "https://backend.example");

    // A failed request and an offer without an address change nothing.
    api->updateChecks[0].handler(false, offer("5.15.0.1", "https://u/a.zip"));
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "RequestUnattendedUpdateParams failed."));
    api->updateChecks[0].handler(true, offer("5.15.0.1", ""));
    EXPECT_FALSE(log.has("SessionControllerUnattended", "info", "RequestUnattendedUpdateParams succeeded."));
    EXPECT_TRUE(update->calls.empty());
    EXPECT_TRUE(ipc.sent.empty());

    // Only a successful answer with an address starts a download. It also tells the IPC peers, as
    // NewVersionAvailable, and logs the request tag.
    api->updateChecks[0].handler(true, offer("5.15.0.1", "https://u/a.zip"));
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "RequestUnattendedUpdateParams succeeded."));
    EXPECT_EQ(update->calls, std::vector<std::string>{"download https://u/a.zip 5.15.0.1"});
    EXPECT_EQ(update->status, Status::Downloading);
    ASSERT_EQ(ipc.sent.size(), 1u);
    EXPECT_EQ(ipc.sent[0].second, messages::IpcMessage(messages::NewVersionAvailable{"5.15.0.1"}).ToString());
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", R"(tag=unattended-update-requested, version="5.15.0.1")"));

    // Tells the fake update flow that a download finished with this version available. The
    // controller then stores LastUpdateVersion.
    update->available = true;
    update->availableVersion = "5.15.0.1";
    update->downloadDone(true);
    EXPECT_EQ(update->status, Status::Downloaded);
    EXPECT_EQ(param("LastUpdateVersion"), "5.15.0.1");
    // The install is queued as a task rather than run inside downloadDone, so the queue has to run
    // before "install" appears.
    runFor(50ms);
    EXPECT_EQ(update->calls.back(), "install");
    EXPECT_EQ(update->status, Status::Installing);
    // A successful install raises the try count to 1 and stops the link with an empty reason text.
    update->installDone(true);
    EXPECT_EQ(param("UpdateTryCount"), "1");
    EXPECT_EQ(connection->calls.back(), "stop ");
    // The delegate hears of the update stop only after the link reports that it is disconnected.
    connection->reportDisconnected(false, Reason::NoReason);
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UpdateRequest});
}

TEST_F(SessionControllerUpdateCheckingTest, AnOfferThatWouldLeaveItsFolderOrComeOverPlainHttpIsRefusedBeforeAnything)
{
    struct Case {
        const char* version;
        const char* url;
    };
    // Versions "..", "a/b" and "." would place files outside the version's folder. The two
    // non-https addresses come over plain http or ftp.
    for (auto const& c : {Case{"..", "https://u/a.zip"}, Case{"a/b", "https://u/a.zip"}, Case{".", "https://u/a.zip"},
                          Case{"5.15.0.1", "http://u/a.zip"}, Case{"5.15.0.1", "ftp://u/a.zip"}}) {
        SCOPED_TRACE(std::string(c.version) + " " + c.url);
        // The log and the sent IPC messages outlive make() and are cleared by hand. The update and
        // API fakes are expected fresh after each make().
        log.clear();
        ipc.sent.clear();
        store->setValue("UpdatePeriodInM", "30", false);
        make();
        // By the backend's command, forced ...
        connection->reportMessage(std::string(R"({"Type":"UpdateYourself","forced":true,"NewVersion":")") +
                                  c.version + R"(","DownloadUrl":")" + c.url + R"("})");
        // ... and by the periodic check.
        controller->startUnattendedUpdateChecking();
        pass(30min);
        ASSERT_EQ(api->updateChecks.size(), 1u);
        // Route two: the periodic check's answer carries the same offer.
        api->updateChecks[0].handler(true, offer(c.version, c.url));

        EXPECT_TRUE(update->calls.empty());
        EXPECT_EQ(update->status, Status::Idle);
        EXPECT_TRUE(ipc.sent.empty());
        EXPECT_FALSE(log.has("SessionControllerUnattended", "info", "tag=unattended-update-requested"));
        // One refusal is logged per route, two in all, and neither route reaches the update flow.
        EXPECT_EQ(log.count("SessionControllerUnattended", "error", "refused"), 2u);
    }
}

TEST_F(SessionControllerUpdateCheckingTest, TheTwentiethSwapOfOneVersionIsTheLastButTheMenuBarStillHearsOfIt)
{
    make();
    // The stored last version equals the offered one and the try count already stands at 20. The
    // offer is therefore not downloaded again.
    store->setValue("LastUpdateVersion", "5.16.0.1", false);
    store->setValue("UpdateTryCount", "20", false);
    const std::string command = R"({"Type":"UpdateYourself","DownloadUrl":"https://u/b.zip","NewVersion":"5.16.0.1"})";
    connection->reportMessage(command);
    EXPECT_TRUE(update->calls.empty());
    ASSERT_EQ(ipc.sent.size(), 1u);
    // The menu bar is still told of the version even though no download starts.
    EXPECT_EQ(ipc.sent[0].second, messages::IpcMessage(messages::NewVersionAvailable{"5.16.0.1"}).ToString());
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info",
                        R"(tag=unattended-update-max-try-count-exceeded, newVersion="5.16.0.1", version="5.14.0.1361")"));

    // Another version starts afresh; an offer while it downloads is only logged.
    connection->reportMessage(R"({"Type":"UpdateYourself","DownloadUrl":"https://u/c.zip","NewVersion":"5.17.0.1"})");
    EXPECT_EQ(param("UpdateTryCount"), "0");
    connection->reportMessage(command);
    EXPECT_EQ(update->calls, std::vector<std::string>{"download https://u/c.zip 5.17.0.1"});
    EXPECT_TRUE(log.has("SessionControllerUnattended", "debug", "Update is already in progress for version: 5.17.0.1"));
    // A download that found nothing leaves the flow idle.
    update->downloadDone(false);
    EXPECT_EQ(update->status, Status::Idle);
    EXPECT_EQ(update->version, "");
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "downloadAndInstallUpdate failed."));
}

TEST_F(SessionControllerUpdateCheckingTest, TheRegionHealthActsOnTheLinkTheDelegateAndTheUpdateFlow)
{
    const std::string backupUrl = "https://updates.example/agent-6.0.zip";
    // A backup update record: version "6.0" at backupUrl. The map keys in the cases give the agent
    // version it applies to.
    const Api::BackupUpdate backup{"6.0", backupUrl};
    const std::map<std::string, common::AwsRegionStatus> healthy = {{"eu-central-1", common::AwsRegionStatus::Healthy}};
    struct Case {
        const char* name;
        std::map<std::string, common::AwsRegionStatus> regions;
        std::map<std::string, Api::BackupUpdate> backups;
        std::optional<std::chrono::seconds> downFor;
        bool updating;
        std::size_t restarts;
        int offline;
        std::vector<std::string> updates;
    };
    // "region unknown" lists only a region other than the current one, so nothing happens even
    // after a long outage. An unhealthy current region restarts the link once. With a healthy
    // region, exactly 60 s down does nothing and 61 s reports offline. A backup then downloads
    // only if it is keyed to this agent's version and no update is running.
    const std::vector<Case> cases = {
        {"region unknown", {{"us-east-1", common::AwsRegionStatus::Unhealthy}}, {}, 600s, false, 0, 0, {}},
        {"unhealthy", {{"eu-central-1", common::AwsRegionStatus::Unhealthy}}, {}, 600s, false, 1, 0, {}},
        {"healthy and connected", healthy, {{"5.14.0.1361", backup}}, {}, false, 0, 0, {}},
        {"down for the limit", healthy, {{"5.14.0.1361", backup}}, 60s, false, 0, 0, {}},
        {"down past the limit", healthy, {}, 61s, false, 0, 1, {}},
        {"a backup for this version", healthy, {{"5.14.0.1361", backup}}, 61s, false, 0, 1,
         {"download " + backupUrl + " 6.0"}},
        {"a backup for another version", healthy, {{"5.14.0.1360", backup}}, 61s, false, 0, 1, {}},
        {"an update running", healthy, {{"5.14.0.1361", backup}}, 61s, true, 0, 1, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Each case reconfigures region, a 30 s probe period and an override address before the
        // controller is rebuilt.
        store->setValue("CurrentAwsRegion", "eu-central-1", false);
        store->setValue("HealthCheckPeriodSec", "30", false);
        store->setValue("OverrideHealthCheckUrl", "https://health.example/probe", false);
        makeCounting();
        controller->startAwsHealthChecking();
        // The link goes down at the current clock time. The outage is measured from here.
        if (c.downFor)
            connection->reportDisconnected(true, Reason::ReconnectNeeded);
        // Baseline taken after the disconnect, so only restarts caused by the health answer are
        // counted.
        const auto restartsBefore = restarts();
        if (c.updating)
            update->status = Status::Downloading;

        // One probe period passes, so exactly one probe must have gone out.
        pass(30s);
        ASSERT_EQ(api->healthProbes.size(), 1u);
        // The override wins over the website's address.
        EXPECT_EQ(api->healthProbes[0].url, "https://health.example/probe");
        EXPECT_EQ(api->healthProbes[0].thingName, "thing-1");
        // The answer comes when the link has been down for the case's time.
        if (c.downFor)
            clock->advance(*c.downFor - 30s - 50ms);
        // The probe's answer carries the region states and the backup updates keyed by version.
        api->healthProbes[0].handler({c.regions, c.backups});

        EXPECT_EQ(restarts() - restartsBefore, c.restarts);
        EXPECT_EQ(counting.offline, c.offline);
        EXPECT_EQ(log.has("SessionControllerUnattended", "info", "tag=unattended-mqtt-offline-health-online"),
                  c.offline > 0);
        EXPECT_EQ(update->calls, c.updates);
        EXPECT_EQ(log.has("SessionControllerUnattended", "info", "tag=unattended-update-backup-started"),
                  !c.updates.empty());
        // The counting delegate is kept by the fixture, so its count is reset for the next case.
        counting.offline = 0;
    }
}

TEST_F(SessionControllerUpdateCheckingTest, TheRegionHealthAddressComesFromTheWebsiteAndItsPeriodNeverIsEveryTick)
{
    store->setValue("CurrentAwsRegion", "eu-central-1", false);
    store->setValue("WebsiteUrl", "https://backend.example", false);
    // A period that is no number gives 300 s rather than zero, as the probe at 299 s and 300 s
    // shows.
    store->setValue("HealthCheckPeriodSec", "abc", false);
    make();
    controller->startAwsHealthChecking();
    pass(299s);
    EXPECT_TRUE(api->healthProbes.empty());
    pass(1s);
    ASSERT_EQ(api->healthProbes.size(), 1u);
    EXPECT_EQ(api->healthProbes[0].url, "https://backend.example/health");
    // The probe stops with the controller; a late answer finds nobody.
    auto const handler = api->healthProbes[0].handler;
    controller.reset();
    handler({{{"eu-central-1", common::AwsRegionStatus::Unhealthy}}, {}});
}

} // namespace
} // namespace agenttest
