// Threads and events of the runtime, on real threads.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "input/runtime/init.h"
#include "input/runtime/sync.h"
#include "input/runtime/thread.h"

namespace {

constexpr std::uint32_t kForever = 0xFFFFFFFF;

class RuntimeThread : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QVXInit(L"Test", L"Test", L"Test", 1, 0, 0, 0, false)); }
    void TearDown() override { QVXCleanup(); }
};

// What a thread saw of itself.
struct Observation {
    // Manual reset and not set: the thread blocks on it until the test sets it, so the test can
    // see the thread while it runs.
    CQVXEvent release{true, false};
    std::atomic<int> runs{0};
    std::string name;
    CQVXThread* object = nullptr;
    std::uint64_t id = 0;
    std::uint64_t handle = 0;
};

void observe(void* arg)
{
    auto& seen = *static_cast<Observation*>(arg);
    // Thread names hold at most 15 characters plus the null, so 16 bytes suffice.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    // Captures the runtime's thread object and ids from inside the thread itself.
    seen.object = QVXGetCurrentThreadObject();
    seen.id = CQVXUtility::GetCurrentQVXThreadID();
    seen.handle = seen.object ? seen.object->GetHandle() : 0;
    seen.release.Wait(kForever);
    ++seen.runs;
}

TEST_F(RuntimeThread, StartsRunsAndIsWaitedFor)
{
    Observation seen;
    CQVXThread thread("InputThreadWithALongName", observe, &seen);
    // Wait on a thread that never started returns QVX_OK at once.
    EXPECT_EQ(thread.Wait(kForever), QVX_OK) << "nothing started yet";

    ASSERT_TRUE(thread.Start(0));
    EXPECT_FALSE(thread.Start(0)) << "it runs already";
    // The thread blocks on release, so a wait of 30 times out while the handle is still set.
    EXPECT_EQ(thread.Wait(30), QVX_E_TIMEOUT);
    EXPECT_NE(thread.GetHandle(), 0u);

    seen.release.Set();
    EXPECT_EQ(thread.Wait(kForever), QVX_OK);
    EXPECT_EQ(seen.runs, 1);
    // The 24-character name is cut to its first 15 characters.
    EXPECT_EQ(seen.name, "InputThreadWith");
    EXPECT_EQ(seen.object, &thread);
    // Inside the thread, its runtime id equals its handle; the test thread's id is its
    // pthread_self value.
    EXPECT_EQ(seen.id, seen.handle);
    EXPECT_EQ(thread.GetHandle(), 0u) << "the handle goes with the thread";
    EXPECT_EQ(QVXGetCurrentThreadObject(), nullptr) << "the test's own thread has none";
    EXPECT_EQ(CQVXUtility::GetCurrentQVXThreadID(), static_cast<std::uint64_t>(pthread_self()));

    // Once ended it can run again.
    ASSERT_TRUE(thread.Start(0));
    // release stays set, since it is manual reset, so the second run passes through at once.
    EXPECT_EQ(thread.Wait(kForever), QVX_OK);
    EXPECT_EQ(seen.runs, 2);
}

TEST_F(RuntimeThread, ADerivedThreadRunsItsOwnRun)
{
    struct Counter : CQVXThread {
        // No procedure is given; the override of Run does the work.
        Counter() : CQVXThread("Counter", nullptr, nullptr) {}
        // Waits in its own destructor so the thread ends before the member it uses goes away.
        ~Counter() override { Wait(kForever); }
        void Run() override { ++runs; }
        std::atomic<int> runs{0};
    } counter;
    ASSERT_TRUE(counter.Start(0));
    EXPECT_EQ(counter.Wait(kForever), QVX_OK);
    EXPECT_EQ(counter.runs, 1);
}

// Per-thread procedures the tests steer; registered once per process.
std::atomic<bool> g_failStartUp{false};
// Appended from the started thread and read only after Wait, so the accesses do not overlap.
std::vector<std::string> g_procedureCalls;
bool stepOneInit()
{
    g_procedureCalls.push_back("init 1");
    return true;
}
void stepOneCleanup()
{
    g_procedureCalls.push_back("cleanup 1");
}
bool stepTwoInit()
{
    g_procedureCalls.push_back("init 2");
    // Returns false when the test asks for a failed start-up.
    return !g_failStartUp;
}
void stepTwoCleanup()
{
    g_procedureCalls.push_back("cleanup 2");
}

void recordRun(void*)
{
    g_procedureCalls.push_back("run");
}

TEST_F(RuntimeThread, StartUpAndCleanUpProceduresFrameEveryRun)
{
    // static so the three registrations happen once per process, because registered procedures
    // stay for later tests. An entry may carry only an init or only a cleanup.
    static const bool registered = CQVXThread::RegisterInitProc(stepOneInit, stepOneCleanup) &&
                                   CQVXThread::RegisterInitProc(stepTwoInit, nullptr) &&
                                   CQVXThread::RegisterInitProc(nullptr, stepTwoCleanup);
    ASSERT_TRUE(registered);
    CQVXThread thread("Procedures", recordRun, nullptr);

    g_procedureCalls.clear();
    ASSERT_TRUE(thread.Start(0));
    ASSERT_EQ(thread.Wait(kForever), QVX_OK);
    // Inits run in registration order and cleanups in reverse, around the run.
    EXPECT_EQ(g_procedureCalls, (std::vector<std::string>{"init 1", "init 2", "run", "cleanup 2", "cleanup 1"}));

    // A failed start-up skips the run; the clean-up still happens.
    g_failStartUp = true;
    g_procedureCalls.clear();
    ASSERT_TRUE(thread.Start(0));
    ASSERT_EQ(thread.Wait(kForever), QVX_OK);
    g_failStartUp = false;
    // init 2 fails, so the run is skipped, yet both cleanups still run in reverse order.
    EXPECT_EQ(g_procedureCalls, (std::vector<std::string>{"init 1", "init 2", "cleanup 2", "cleanup 1"}));
}

TEST(RuntimeThreadProcedures, AFullTableRefusesAndFailsInit)
{
    // The "threadsafe" style re-runs the test binary for the child, so filling the table there
    // leaves this process's table unchanged.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: the table stays full.
    EXPECT_EXIT(
        {
            int added = 0;
            while (CQVXThread::RegisterInitProc(stepOneInit, nullptr))
                ++added;
            const bool cleanupStillFits = CQVXThread::RegisterInitProc(nullptr, stepOneCleanup);
            const bool initFails = !QVXInit(L"a", L"a", L"a", 1, 0, 0, 0, false);
            std::exit(added == 256 && cleanupStillFits && initFails ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Two threads that wait for `event` without limit and count their passes.
std::vector<std::thread> waitFor(CQVXEvent& event, std::atomic<int>& passed)
{
    // Both waiters capture event and passed by reference, so the caller must keep them alive until
    // the threads are joined.
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(event.Wait(kForever), QVX_OK);
            ++passed;
        });
    return waiters;
}

TEST(RuntimeEvent, AnAutoResetEventLetsOneWaiterPassPerSet)
{
    CQVXEvent event(false, false);
    std::atomic<int> passed{0};
    auto waiters = waitFor(event, passed);

    // One Set on an auto-reset event lets exactly one waiter through and clears the signal.
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(fixtures::eventually([&] { return passed == 1; }));
    EXPECT_EQ(event.Wait(0), QVX_E_TIMEOUT) << "the pass used the signal up";
    EXPECT_EQ(passed, 1);

    event.Set();
    EXPECT_TRUE(fixtures::eventually([&] { return passed == 2; }));
    for (auto& waiter : waiters)
        waiter.join();

    // Created set: the first Wait(0) takes the signal and the second one times out.
    CQVXEvent initiallySet(false, true);
    EXPECT_EQ(initiallySet.Wait(0), QVX_OK);
    EXPECT_EQ(initiallySet.Wait(0), QVX_E_TIMEOUT);
}

TEST(RuntimeEvent, AManualResetEventReleasesAllAndStaysSet)
{
    CQVXEvent event(true, false);
    std::atomic<int> passed{0};
    auto waiters = waitFor(event, passed);

    // Set on a manual-reset event releases both waiters and stays set until Reset.
    event.Set();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(passed, 2);
    EXPECT_EQ(event.Wait(0), QVX_OK);
    EXPECT_EQ(event.Wait(0), QVX_OK);
    EXPECT_TRUE(event.Reset());
    EXPECT_EQ(event.Wait(0), QVX_E_TIMEOUT);
}

TEST(RuntimeEvent, ATimedWaitEndsAfterItsTime)
{
    CQVXEvent event(false, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(50), QVX_E_TIMEOUT);
    // The wait must last at least the 50 it was given.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    // Set may come before or after the Wait begins; either way the wait ends with QVX_OK.
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(event.Wait(60000), QVX_OK);
    setter.join();
}

TEST(RuntimeLock, AScopeLockUndoesExactlyItsOwnLocks)
{
    CQVXCriticalSection section;
    {
        // outer locks at construction, and inner, made with false, does not. inner then locks
        // twice and unlocks once, so two locks are held on the section, and both are undone at the
        // end of the scope.
        CQVXLock outer(&section);
        CQVXLock inner(&section, false);
        inner.Lock();
        inner.Lock();
        inner.Unlock();
    } // two locks left, both undone here

    // Free again: another thread gets it at once.
    bool gotIt = false;
    // A second thread that takes the lock and finishes shows the section was free.
    std::thread([&] {
        CQVXLock lock(&section);
        gotIt = true;
    }).join();
    EXPECT_TRUE(gotIt);

    CQVXLock none(nullptr);
    none.Unlock(); // a lock without a section does nothing
}

} // namespace
