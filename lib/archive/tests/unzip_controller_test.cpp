// The unzip controller on the scheduler: results come as tasks of its queue,
// once per call, also for calls that run at once and for archives that are
// missing or refused.
#include "archive/unzip_controller.h"

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using archive::fixtures::Entry;

// Members are destroyed in reverse order: the controller goes before the scheduler that runs its
// queue, and the temporary folder is removed last.
class UnzipControllerTest : public ::testing::Test {
protected:
    fixtures::TempDir dir;
    fixtures::LogCapture logs;
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<UnzipController> controller =
        std::make_unique<UnzipController>(scheduler->getTaskQueue("QuenloMigrationControllerUnzipController"));
};

TEST_F(UnzipControllerTest, EachCallReportsOnceAsATaskOfTheQueue)
{
    struct Case {
        std::string name;
        std::vector<Entry> entries; // none: no archive at all
        bool ok;
    };
    std::vector<Case> const cases = {
        {"good", {{"installer/", "", Entry::Kind::Folder, 0755}, {"installer/setup", "setup"}}, true},
        {"missing archive", {}, false},
        {"a link", {{"installer", "/etc", Entry::Kind::Link, 0777}}, false},
        {"an entry ../x", {{"../x", "x"}}, false},
    };
    // Every call at once, with a quote in each path.
    std::vector<int> calls(cases.size(), 0);
    std::vector<bool> results(cases.size(), false);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Quotes in the folder and archive names check that paths reach the tool as they are; each
        // case has its own folder, so the cases cannot meet.
        fs::path const folder = dir / ("case '" + std::to_string(i) + "'");
        fs::create_directories(folder);
        // The "missing archive" case writes no file, yet its call must still report false through
        // the queue.
        if (!cases[i].entries.empty())
            archive::fixtures::writeZip(folder / "it's.zip", cases[i].entries);
        controller->unzip(boost::filesystem::path((folder / "it's.zip").string()),
                          boost::filesystem::path((folder / "out").string()), [&, i](bool ok) {
                              ++calls[i];
                              results[i] = ok;
                          });
    }
    // No task has run yet, so a callback fired inside unzip() would already show a count of 1
    // here.
    EXPECT_EQ(calls, std::vector<int>(cases.size(), 0)) << "no result comes inside the call";
    ASSERT_TRUE(fixtures::runTasksUntil(
        *scheduler, [&] { return std::count(calls.begin(), calls.end(), 0) == 0; }, 60s));
    // The predicate never holds, so tasks run for another 100ms; a late second report would then
    // show as a count of 2.
    fixtures::runTasksUntil(*scheduler, [] { return false; }, 100ms);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(calls[i], 1);
        EXPECT_EQ(results[i], cases[i].ok);
        fs::path const out = dir / ("case '" + std::to_string(i) + "'") / "out";
        EXPECT_EQ(fs::exists(out / "installer" / "setup"), cases[i].ok);
    }
    EXPECT_FALSE(fs::exists(dir / "x"));
    // One such error line for each of the three failing cases: the missing archive, the link and
    // "../x".
    EXPECT_EQ(logs.count("UnzipController", "error", "Failed to unzip with arguments '"), 3u);
}

TEST_F(UnzipControllerTest, UnpackingTheSameArchiveTwiceIntoOneFolderSucceedsTwice)
{
    archive::fixtures::writeZip(dir / "a.zip", {{"file", "content"}});
    int successes = 0;
    for (int time = 0; time < 2; ++time) {
        bool done = false;
        controller->unzip(boost::filesystem::path((dir / "a.zip").string()),
                          boost::filesystem::path((dir / "out").string()), [&](bool ok) {
                              done = true;
                              successes += ok;
                          });
        // Each unpack ends before the next one begins, so the second meets the first one's output
        // and must overwrite it.
        ASSERT_TRUE(fixtures::runTasksUntil(*scheduler, [&] { return done; }, 30s));
    }
    EXPECT_EQ(successes, 2);
    EXPECT_EQ(fixtures::readFile(dir / "out" / "file"), "content");
}

TEST_F(UnzipControllerTest, TheControllerWaitsForItsWorkersWhenItGoes)
{
    // 1 << 20 is 1048576 bytes, so the tool has a sizeable entry to write.
    archive::fixtures::writeZip(dir / "a.zip", {{"file", std::string(1 << 20, 'x')}});
    controller->unzip(boost::filesystem::path((dir / "a.zip").string()),
                      boost::filesystem::path((dir / "out").string()), [](bool) {});
    // No task runs before the reset, so the file can only have its full size if the destructor
    // waited for the tool.
    controller.reset();
    EXPECT_EQ(fs::file_size(dir / "out" / "file"), 1u << 20) << "the tool had ended";
    EXPECT_TRUE(logs.has("UnzipController", "debug", "Unzip controller is finished"));
}

} // namespace
} // namespace corvale::unattended
