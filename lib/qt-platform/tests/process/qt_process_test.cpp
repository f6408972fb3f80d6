// The child-process controller on a real Qt thread, with a signed child
// program that records each of its starts.
#include "process/qt_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "qtcoreplatform/application_thread.h"
#include "../qt_test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The signed child program; its signature lies beside it under the same name with ".sig" appended,
// which the signature test copies along with the program.
const fs::path kChild = fs::path(HELMORA_BINARY_DIR) / "testing/process-child/process-test-child";

// One start as the child records it in the record file: its pid, the folder it ran in and a
// descriptor field, which the descriptor test expects to be "-" when nothing extra was inherited.
struct Start {
    pid_t pid = 0;
    std::string directory;
    std::string descriptors;
};

// Each controller passes the record path and a mode to the child as its two arguments, so the test
// reads the child's starts back from that file and the controller's reported states from `states`.
class QtProcessTest : public ::testing::Test {
protected:
    // Modes such as "wait", "exit:1" and "exit-after:250:1" choose what the child does. `timings`
    // is handed over here, so tests that change it do so before calling make.
    IQtProcess::Ptr make(IQtProcess::ProcessType type, fs::path const& program, fs::path const& workingDirectory,
                         std::string const& mode, bool validateSignature = true)
    {
        auto controller = makeProcessController(qtThread.thread(), type, program.wstring(), workingDirectory.wstring(),
                                                {record.wstring(), fs::path(mode).wstring()}, validateSignature,
                                                timings);
        // The handler runs on the Qt thread while the test thread reads through seenStates, so
        // both take the mutex.
        controller->setProcessStateChangedHandler([this](IQtProcess::ProcessState state) {
            std::lock_guard lock(mutex);
            states.push_back(state);
        });
        return controller;
    }

    // A record file that does not exist yet counts as no starts. Reading stops at the first
    // incomplete triple, so a line the child is still writing is left for the next call.
    std::vector<Start> starts() const
    {
        std::vector<Start> all;
        std::istringstream lines(fs::exists(record) ? fixtures::readFile(record) : "");
        Start start;
        while (lines >> start.pid >> start.directory >> start.descriptors)
            all.push_back(start);
        return all;
    }

    // Polls for up to 30 s. The result of the wait is not checked here, so callers assert on the
    // size: a time-out shows up as too few starts.
    std::vector<Start> waitForStarts(std::size_t count) const
    {
        fixtures::eventually([&] { return starts().size() >= count; }, 30s);
        return starts();
    }

    std::vector<IQtProcess::ProcessState> seenStates()
    {
        std::lock_guard lock(mutex);
        return states;
    }

    // Destroys the controller and waits until the Qt thread has done so.
    void dispose(IQtProcess::Ptr& controller)
    {
        // Dropping the pointer may only schedule the deletion on the Qt thread. Delivering
        // DeferredDelete events there while blocking makes the deletion finish before the test
        // checks its effects.
        controller.reset();
        qtThread.callBlocking([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    }

    QtLogCapture log;
    fixtures::TempDir dir;
    const fs::path record = dir / "record";
    // Short timings keep the restart tests quick. Single tests widen them before calling make.
    QtProcess::Timings timings{.keepAlive = 400ms, .ping = 100ms, .restartWindow = 1000ms, .startWait = 3000ms};
    std::mutex mutex;
    std::vector<IQtProcess::ProcessState> states;
    // Declared last, so it is destroyed first: the Qt thread stops before the mutex and `states`
    // its handler uses are gone.
    ApplicationThread qtThread{std::type_identity<QCoreApplication>{}};
};

} // namespace

TEST_F(QtProcessTest, ProgramsRunFromTheirWorkingFolder)
{
    struct Case {
        const char* name;
        fs::path program;
        fs::path workingDirectory;
        fs::path expectedDirectory;
    };
    // A relative program is looked up in the working folder. With no working folder the child runs
    // in the application's own folder.
    const std::vector<Case> cases = {
        {"relative program", kChild.filename(), kChild.parent_path(), kChild.parent_path()},
        {"absolute program", kChild, dir.path(), dir.path()},
        {"no working folder", kChild, {}, fs::path(QCoreApplication::applicationDirPath().toStdString())},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its starts from zero.
        fs::remove(record);
        auto controller = make(IQtProcess::Attached, c.program, c.workingDirectory, "wait");
        controller->startProcess(true);
        auto started = waitForStarts(1);
        ASSERT_EQ(started.size(), 1u) << log.all();
        EXPECT_EQ(fs::path(started[0].directory), c.expectedDirectory);
        EXPECT_EQ(controller->getProcessState(), IQtProcess::Running);
        // Overseeing is switched off first so the child stopped by disposal is not started again.
        controller->overseeProcess(false);
        dispose(controller);
    }
}

TEST_F(QtProcessTest, AnInvalidSignatureMeansNoStart)
{
    // Copies of our signed child: one without a signature, one changed after signing.
    fs::copy_file(kChild, dir / "unsigned");
    // The changed copy keeps the original signature file, and its content is altered below so that
    // they no longer match.
    fs::copy_file(kChild, dir / "changed");
    fs::copy_file(fs::path(kChild) += ".sig", dir / "changed.sig");
    {
        std::ofstream(dir / "changed", std::ios::app) << "tail";
    }
    // Makes the changed copy executable, so that only its signature can keep it from starting.
    fs::permissions(dir / "changed", fs::perms::owner_all, fs::perm_options::add);

    struct Case {
        IQtProcess::ProcessType type;
        fs::path program;
        fs::path workingDirectory;
        std::string loggedPath;
    };
    // A relative program is logged joined to its working folder as given, "./" included, without
    // normalising.
    const std::vector<Case> cases = {
        {IQtProcess::Attached, "unsigned", dir.path(), (dir / "./unsigned").string()},
        {IQtProcess::Attached, dir / "changed", "/", (dir / "changed").string()},
        {IQtProcess::Detached, dir / "unsigned", {}, (dir / "unsigned").string()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.loggedPath);
        log.clear();
        auto controller = make(c.type, c.program, c.workingDirectory, "wait");
        controller->startProcess(true);
        EXPECT_TRUE(fixtures::eventually([&] { return log.has("Process", QtCriticalMsg, "is invalid"); }, 5s));
        EXPECT_TRUE(log.has("Process", QtCriticalMsg, "Signature of \"" + c.loggedPath + "\" is invalid")) << log.all();
        // Waits a while so that a late start would be seen. Neither a start nor a state change may
        // follow a rejected signature.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(starts().empty());
        EXPECT_TRUE(seenStates().empty());
        dispose(controller);
    }

    // Without the check the same program runs.
    auto unchecked = make(IQtProcess::Attached, dir / "unsigned", {}, "wait", false);
    unchecked->startProcess(true);
    EXPECT_EQ(waitForStarts(1).size(), 1u);
    unchecked->overseeProcess(false);
    dispose(unchecked);
}

// The child exits straight away. Four starts in the 60 s window trigger a pause as long as
// keepAlive, which the log reports as 2000 ms.
TEST_F(QtProcessTest, StopsInABurstPauseTheRestarts)
{
    // A window no loaded machine's four starts overrun, and a pause long
    // enough to be seen.
    timings.restartWindow = 60s;
    timings.keepAlive = 2s;
    auto controller = make(IQtProcess::Attached, kChild, {}, "exit:1");
    controller->startProcess(false);

    // The start and three restarts at once, then a pause.
    ASSERT_EQ(waitForStarts(4).size(), 4u) << log.all();
    EXPECT_TRUE(fixtures::eventually(
        [&] { return log.has("Process", QtInfoMsg, "was stopped unexpectedly for 3  times, do not start it again for 2000 ms."); },
        10s))
        << log.all();
    // Checked 200 ms into the 2 s pause: no fifth start may have happened yet.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(starts().size(), 4u) << "restarted during the pause";

    // After the pause the count begins anew.
    EXPECT_EQ(waitForStarts(8).size(), 8u);
    EXPECT_TRUE(log.has("Process", QtInfoMsg, "process alive again."));
    controller->overseeProcess(false);
    dispose(controller);
}

// The child stops after 250 ms, later than the 150 ms window, so no two stops fall in one window
// and no pause begins. Any pause would last the 60 s keepAlive and make the wait for six starts
// fail.
TEST_F(QtProcessTest, StopsFarApartAreRestartedAtOnce)
{
    timings.restartWindow = 150ms;
    timings.keepAlive = 60s;
    auto controller = make(IQtProcess::Attached, kChild, {}, "exit-after:250:1");
    controller->startProcess(false);
    EXPECT_EQ(waitForStarts(6).size(), 6u) << log.all();
    EXPECT_FALSE(log.has("Process", QtInfoMsg, "was stopped unexpectedly"));
    controller->overseeProcess(false);
    dispose(controller);
}

// Shows that overseeing decides whether a kill or terminate brings the child back.
TEST_F(QtProcessTest, OverseeingDecidesWhetherAStoppedChildComesBack)
{
    auto controller = make(IQtProcess::Attached, kChild, {}, "wait");
    controller->startProcess(true);
    ASSERT_EQ(waitForStarts(1).size(), 1u);

    // Overseen: a killed child comes back.
    controller->killProcess();
    ASSERT_EQ(waitForStarts(2).size(), 2u);

    // Not overseen: it stays stopped, until overseeing is on again.
    controller->overseeProcess(false);
    controller->terminateProcess();
    EXPECT_TRUE(fixtures::eventually([&] { return controller->getProcessState() == IQtProcess::NotRunning; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(starts().size(), 2u);

    controller->overseeProcess(true);
    EXPECT_EQ(waitForStarts(3).size(), 3u);
    controller->overseeProcess(false);
    dispose(controller);
}

// Overseeing is off before the start so that the child's own exit is not followed by a restart.
// startProcess(true) has already reached Running when it returns.
TEST_F(QtProcessTest, StatesAndWaitingForTheEnd)
{
    auto controller = make(IQtProcess::Attached, kChild, {}, "exit-after:200:0");
    controller->overseeProcess(false);
    controller->startProcess(true);
    EXPECT_EQ(controller->getProcessState(), IQtProcess::Running);
    EXPECT_TRUE(controller->waitForFinished(5s));
    EXPECT_EQ(controller->getProcessState(), IQtProcess::NotRunning);
    EXPECT_EQ(seenStates(), (std::vector{IQtProcess::Starting, IQtProcess::Running, IQtProcess::NotRunning}));
    EXPECT_TRUE(log.has("Process", QtDebugMsg, "process stopped by itself."));
    dispose(controller);
}

TEST_F(QtProcessTest, AnAttachedChildInheritsNoDescriptors)
{
    // A descriptor at 200 or above without close-on-exec. The child must not receive it, which it
    // shows by writing "-".
    const int stray = ::fcntl(STDERR_FILENO, F_DUPFD, 200); // as a library might leave one
    ASSERT_GE(stray, 0);
    auto controller = make(IQtProcess::Attached, kChild, {}, "wait");
    controller->startProcess(true);
    auto started = waitForStarts(1);
    ::close(stray);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].descriptors, "-");
    controller->overseeProcess(false);
    dispose(controller);
}

// Destruction ends the attached child without reporting a new state and without starting it again.
TEST_F(QtProcessTest, DestructionStopsAnAttachedChildSilently)
{
    auto controller = make(IQtProcess::Attached, kChild, {}, "wait");
    controller->startProcess(true);
    auto started = waitForStarts(1);
    ASSERT_EQ(started.size(), 1u);
    const auto seen = seenStates();

    dispose(controller);
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(started[0].pid); }, 5s));
    EXPECT_EQ(seenStates(), seen) << "no state change reported after destruction";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(starts().size(), 1u);
}

// A detached child is not followed by the process object, so its state stays NotRunning and
// waitForFinished fails. Only the periodic probe finds a killed child and starts it again.
TEST_F(QtProcessTest, ADetachedChildKilledFromOutsideComesBack)
{
    auto controller = make(IQtProcess::Detached, kChild, {}, "wait");
    controller->startProcess(true);
    auto first = waitForStarts(1);
    ASSERT_EQ(first.size(), 1u) << log.all();
    EXPECT_EQ(controller->getProcessState(), IQtProcess::NotRunning) << "the process object does not follow it";
    EXPECT_FALSE(controller->waitForFinished(5s));

    ::kill(first[0].pid, SIGKILL);
    auto second = waitForStarts(2);
    ASSERT_EQ(second.size(), 2u) << log.all();
    EXPECT_TRUE(log.has("Process", QtCriticalMsg, "is not running, restart it."));

    // SIGTERM through the controller; the probe starts it again.
    controller->terminateProcess();
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(second[1].pid); }, 5s));
    auto third = waitForStarts(3);
    ASSERT_EQ(third.size(), 3u);

    // A detached child outlives its controller.
    dispose(controller);
    // The test kills the surviving child itself so it does not outlive the run.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fixtures::isRunning(third[2].pid));
    EXPECT_EQ(starts().size(), 3u);
    ::kill(third[2].pid, SIGKILL);
    EXPECT_TRUE(seenStates().empty()) << "a detached child reports no states";
}
