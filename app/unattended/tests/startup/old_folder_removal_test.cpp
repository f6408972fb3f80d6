// The removal of an update's old folder on a scheduler whose clock the test
// moves: when it is tried, how often, and what it logs.
#include "unattended/startup/old_folder_removal.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/ilog_manager.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "scheduler_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvale::unattended::OldFolderRemoval;
using corvale::unattended::scheduleOldFolderRemoval;

namespace {

// The scheduler runs on a manual clock, so time passes only through pass(). Each removal attempt
// is recorded in `attempts` as seconds since the fixture started.
class OldFolderRemovalTest : public ::testing::Test {
protected:
    OldFolderRemovalTest()
    {
        // Raises the level to trace so the debug-level "retrying later" lines counted below are
        // logged.
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    }

    // Lets `duration` pass in steps of a second, running what is due.
    void pass(std::chrono::seconds duration)
    {
        // Moving one second at a time with up to three runNextTask calls gives a task each whole
        // second at which it comes due. Attempt times are therefore exact, e.g. 10s and 20s.
        for (auto passed = 0s; passed < duration; passed += 1s) {
            clock->advance(1s);
            for (int i = 0; i < 3; ++i)
                scheduler->runNextTask({}, false);
        }
    }
    std::chrono::seconds elapsed() const
    {
        // Time since the fixture was built, in whole seconds, read from the manual clock.
        return std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start);
    }

    // A removal that fails `failures` times, then removes the folder; the
    // times of its attempts.
    OldFolderRemoval failing(int failures)
    {
        // The folder, a ten-second delay and six tries, matching the spacing and count the retry
        // test expects. The remover records its time first, so the failure count includes the
        // current attempt.
        return {oldFolder, 10s, 6, [this, failures](fs::path const& folder) {
                    attempts.push_back(elapsed());
                    // With failures = 1, attempt 1 gives 1 <= 1 and fails; attempt 2 gives 2 > 1
                    // and removes the folder.
                    if (static_cast<int>(attempts.size()) <= failures)
                        return std::make_error_code(std::errc::device_or_resource_busy);
                    std::error_code error;
                    // The non-throwing overload, so a real removal error comes back as the
                    // attempt's result.
                    fs::remove_all(folder, error);
                    return error;
                }};
    }

    fixtures::LogCapture log;
    SchedulerFixture schedulerFixture;
    std::shared_ptr<common::ManualTaskClock> clock = schedulerFixture.clock;
    std::shared_ptr<common::TaskScheduler> scheduler = schedulerFixture.makeScheduler();
    std::unique_ptr<common::ITaskQueue> queue = scheduler->getTaskQueue("UnattendedApplication");
    const std::chrono::steady_clock::time_point start = clock->now();
    fixtures::TempDir installRoot;
    const fs::path oldFolder = corvale::unattended::updaterOldFolder(installRoot.path());
    std::vector<std::chrono::seconds> attempts;
};

TEST_F(OldFolderRemovalTest, TheOldFolderOfTheInstallationGoesTenSecondsAfterTheStartWithWhatItHolds)
{
    // The old folder is "old" directly under the install root.
    EXPECT_EQ(oldFolder, installRoot / "old");
    fixtures::writeTree(oldFolder, {{"BrivantRemoteSupportUnattended.app/Contents/MacOS/x", "old program"}});
    // What a link inside points to stays.
    fixtures::writeFile(installRoot / "kept.txt", "kept");
    // remove_all deletes the link, not what it points to, so kept.txt must survive.
    fs::create_symlink(installRoot / "kept.txt", oldFolder / "link");
    OldFolderRemoval removal;
    removal.folder = oldFolder;
    scheduleOldFolderRemoval(*queue, removal);

    // Nothing happens before ten seconds; the removal runs in the tenth second.
    pass(9s);
    EXPECT_TRUE(fs::exists(oldFolder));
    pass(1s);
    EXPECT_FALSE(fs::exists(oldFolder));
    EXPECT_EQ(fixtures::readFile(installRoot / "kept.txt"), "kept");
    EXPECT_TRUE(log.has("updaterCleanup", "info", "Updater old directory removed."));
}

TEST_F(OldFolderRemovalTest, AFolderThatCannotBeRemovedIsTriedSixTimesTenSecondsApart)
{
    struct Case {
        const char* name;
        int failures;
        std::vector<std::chrono::seconds> attempts;
        bool removed;
    };
    const Case cases[] = {
        {"removed at once", 0, {10s}, true},
        {"removed at the second try", 1, {10s, 20s}, true},
        {"removed at the last try", 5, {10s, 20s, 30s, 40s, 50s, 60s}, true},
        {"never removed", 100, {10s, 20s, 30s, 40s, 50s, 60s}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        attempts.clear();
        log.clear();
        // Each case recreates the folder, since a successful case removed it.
        fs::create_directories(oldFolder);
        // The clock keeps running across cases, so attempt times are taken relative to this case's
        // start.
        const auto startedAt = elapsed();
        scheduleOldFolderRemoval(*queue, failing(c.failures));
        // 120 seconds is well past the sixth try at 60s, so a seventh attempt would show.
        pass(120s);

        std::vector<std::chrono::seconds> since;
        for (auto at : attempts)
            since.push_back(at - startedAt);
        EXPECT_EQ(since, c.attempts);
        EXPECT_EQ(fs::exists(oldFolder), !c.removed);
        // Every failed attempt logs one warning, at most six; e.g. 100 failures give 6.
        const auto failed = std::min<std::size_t>(c.failures, 6);
        EXPECT_EQ(log.count("updaterCleanup", "warning", "Could not remove updater old directory. " +
                                                             std::make_error_code(std::errc::device_or_resource_busy).message()),
                  failed);
        // A "retrying later" line follows each failure that still has a try left. Never removed
        // gives 5, because the sixth failure logs "max retries reached" instead.
        EXPECT_EQ(log.count("updaterCleanup", "debug", "Could not remove updater old directory, retrying later."),
                  c.removed ? failed : 5u);
        EXPECT_EQ(log.has("updaterCleanup", "warning", "Could not remove updater old directory, max retries reached."),
                  !c.removed);
        EXPECT_EQ(log.has("updaterCleanup", "info", "Updater old directory removed."), c.removed);
        fs::remove_all(oldFolder);
    }
}

TEST_F(OldFolderRemovalTest, NoOldFolderNoAttempt)
{
    // No folder is created, so the removal must never call the remover or log under its facility.
    scheduleOldFolderRemoval(*queue, failing(0));
    pass(30s);
    EXPECT_TRUE(attempts.empty());
    for (auto const& line : log.lines())
        EXPECT_NE(line.facility, "updaterCleanup") << line.message;
}

} // namespace
