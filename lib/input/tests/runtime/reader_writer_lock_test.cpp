// The recursive reader/writer lock under real threads.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "input/runtime/reader_writer_lock.h"
#include "input/runtime/thread.h"

namespace {

constexpr std::uint32_t kForever = 0xFFFFFFFF;

std::uint64_t self()
{
    return CQVXUtility::GetCurrentQVXThreadID();
}

class RuntimeReaderWriterLock : public ::testing::Test {
protected:
    // Runs `work` on a thread of its own; its result arrives in the future.
    std::future<bool> onThread(std::function<bool()> work)
    {
        std::packaged_task<bool()> task(std::move(work));
        auto result = task.get_future();
        threads_.emplace_back(std::move(task));
        return result;
    }

    // True once a writer holds or waits: a newcomer then cannot read.
    bool writerWaitsOrHolds()
    {
        const std::uint64_t probe = 0xFEED;
        if (!lock.AcquireReaderLock(probe, 0))
            return true;
        lock.ReleaseReaderLock(probe);
        return false;
    }

    // True once another thread holds the lock in any mode.
    bool someoneHolds()
    {
        const std::uint64_t probe = 0xBEEF;
        if (!lock.AcquireWriterLock(probe, 0))
            return true;
        lock.ReleaseWriterLock(probe);
        return false;
    }

    bool ready(std::future<bool>& result)
    {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    void TearDown() override
    {
        for (auto& thread : threads_)
            thread.join();
    }

    CQVXReaderWriterLock lock;
    std::vector<std::thread> threads_;
};

TEST_F(RuntimeReaderWriterLock, AWriterTakesBothModesAgainAndKeepsReadingAfterItsWrites)
{
    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));
    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    EXPECT_FALSE(onThread([this] { return lock.AcquireReaderLock(self(), 0); }).get());

    lock.ReleaseWriterLock(self());
    lock.ReleaseWriterLock(self());
    // Still reading: other readers may join, writers wait.
    EXPECT_TRUE(onThread([this] {
                    const bool got = lock.AcquireReaderLock(self(), 0);
                    lock.ReleaseReaderLock(self());
                    return got;
                }).get());
    EXPECT_FALSE(onThread([this] { return lock.AcquireWriterLock(self(), 0); }).get());
    auto writer = onThread([this] {
        const bool got = lock.AcquireWriterLock(self(), kForever);
        lock.ReleaseWriterLock(self());
        return got;
    });
    ASSERT_TRUE(fixtures::eventually([this] { return writerWaitsOrHolds(); }));
    EXPECT_FALSE(ready(writer));

    lock.ReleaseReaderLock(self());
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(lock.AcquireWriterLock(self(), 0)) << "free again";
    lock.ReleaseWriterLock(self());
}

TEST_F(RuntimeReaderWriterLock, ZeroTimeoutFailsAtOnce)
{
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));
    EXPECT_FALSE(onThread([this] { return lock.AcquireWriterLock(self(), 0); }).get());
    lock.ReleaseReaderLock(self());

    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    EXPECT_FALSE(onThread([this] { return lock.AcquireReaderLock(self(), 0); }).get());
    EXPECT_FALSE(onThread([this] { return lock.AcquireWriterLock(self(), 0); }).get());
    lock.ReleaseWriterLock(self());
}

TEST_F(RuntimeReaderWriterLock, AWaitingWriterGoesBeforeNewReadersButNotBeforeHolders)
{
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto note = [&](const char* who) {
        std::lock_guard guard(orderMutex);
        order.push_back(who);
    };

    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));
    auto writer = onThread([&] {
        const bool got = lock.AcquireWriterLock(self(), kForever);
        note("writer");
        lock.ReleaseWriterLock(self());
        return got;
    });
    ASSERT_TRUE(fixtures::eventually([this] { return writerWaitsOrHolds(); }));

    // A newcomer waits behind the writer, here until its time runs out.
    EXPECT_FALSE(onThread([this] { return lock.AcquireReaderLock(self(), 100); }).get());
    // A thread that reads already reads again at once.
    EXPECT_TRUE(lock.AcquireReaderLock(self(), 0));
    // A newcomer without limit gets in after the writer.
    std::atomic<bool> readerAsks{false};
    auto reader = onThread([&] {
        readerAsks = true;
        const bool got = lock.AcquireReaderLock(self(), kForever);
        note("reader");
        lock.ReleaseReaderLock(self());
        return got;
    });
    ASSERT_TRUE(fixtures::eventually([&] { return readerAsks.load(); }));

    lock.ReleaseReaderLock(self());
    lock.ReleaseReaderLock(self());
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST_F(RuntimeReaderWriterLock, TheOnlyReaderUpgradesInPlace)
{
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));
    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    EXPECT_FALSE(onThread([this] { return lock.AcquireReaderLock(self(), 0); }).get());
    lock.ReleaseWriterLock(self());
    // Back to reading only.
    EXPECT_TRUE(onThread([this] {
                    const bool got = lock.AcquireReaderLock(self(), 0);
                    lock.ReleaseReaderLock(self());
                    return got;
                }).get());
    lock.ReleaseReaderLock(self());
    EXPECT_TRUE(onThread([this] {
                    const bool got = lock.AcquireWriterLock(self(), 0);
                    lock.ReleaseWriterLock(self());
                    return got;
                }).get());
}

TEST_F(RuntimeReaderWriterLock, AnUpgradeThatTimesOutKeepsTheReadHold)
{
    CQVXEvent otherMayLeave(true, false);
    auto otherReader = onThread([&] {
        const bool got = lock.AcquireReaderLock(self(), 0);
        otherMayLeave.Wait(kForever);
        lock.ReleaseReaderLock(self());
        return got;
    });
    ASSERT_TRUE(fixtures::eventually([this] { return someoneHolds(); }));
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));

    EXPECT_FALSE(lock.AcquireWriterLock(self(), 0)) << "another reader holds it";
    EXPECT_FALSE(lock.AcquireWriterLock(self(), 50));

    otherMayLeave.Set();
    EXPECT_TRUE(otherReader.get());
    EXPECT_FALSE(onThread([this] { return lock.AcquireWriterLock(self(), 0); }).get()) << "this thread still reads";
    EXPECT_TRUE(lock.AcquireWriterLock(self(), 0)) << "now the only reader";
    EXPECT_FALSE(onThread([this] { return lock.AcquireReaderLock(self(), 0); }).get()) << "it writes";
    lock.ReleaseWriterLock(self());
    lock.ReleaseReaderLock(self());
}

TEST_F(RuntimeReaderWriterLock, AnUpgradeWaitsForTheOtherReadersToLeave)
{
    CQVXEvent otherMayLeave(true, false);
    auto otherReader = onThread([&] {
        const bool got = lock.AcquireReaderLock(self(), 0);
        otherMayLeave.Wait(kForever);
        lock.ReleaseReaderLock(self());
        return got;
    });
    ASSERT_TRUE(fixtures::eventually([this] { return someoneHolds(); }));
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));

    // Lets the other reader go once this thread waits to write.
    auto releaser = onThread([&] {
        const bool sawTheWait = fixtures::eventually([this] { return writerWaitsOrHolds(); });
        otherMayLeave.Set();
        return sawTheWait;
    });
    EXPECT_TRUE(lock.AcquireWriterLock(self(), kForever));
    EXPECT_TRUE(releaser.get());
    EXPECT_TRUE(otherReader.get());
    EXPECT_FALSE(onThread([this] { return lock.AcquireReaderLock(self(), 0); }).get()) << "it writes";
    lock.ReleaseWriterLock(self());
    lock.ReleaseReaderLock(self());
}

// Many threads reading, writing, upgrading and timing out: writers are alone,
// readers never see a writer, and no write is lost.
TEST_F(RuntimeReaderWriterLock, KeepsWritersExclusiveUnderLoad)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    std::atomic<int> writing{0};
    std::atomic<int> reading{0};
    std::atomic<bool> violated{false};
    std::atomic<int> successfulWrites{0};
    long long counter = 0; // guarded by the lock alone

    auto write = [&] {
        if (writing.fetch_add(1) != 0 || reading != 0)
            violated = true;
        ++counter;
        ++successfulWrites;
        writing.fetch_sub(1);
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            std::minstd_rand random(t);
            const std::uint64_t me = self();
            for (int round = 0; round < kRounds; ++round) {
                const std::uint32_t timeout = random() % 3 == 0 ? random() % 3 : kForever;
                switch (random() % 3) {
                case 0:
                    if (lock.AcquireWriterLock(me, timeout)) {
                        write();
                        lock.ReleaseWriterLock(me);
                    }
                    break;
                case 1:
                    if (lock.AcquireReaderLock(me, timeout)) {
                        ++reading;
                        if (writing != 0)
                            violated = true;
                        const long long seen = counter;
                        (void)seen;
                        --reading;
                        lock.ReleaseReaderLock(me);
                    }
                    break;
                default:
                    if (lock.AcquireReaderLock(me, timeout)) {
                        if (lock.AcquireWriterLock(me, timeout)) {
                            write();
                            lock.ReleaseWriterLock(me);
                        }
                        lock.ReleaseReaderLock(me);
                    }
                    break;
                }
            }
        });
    for (auto& worker : workers)
        worker.join();

    EXPECT_FALSE(violated);
    EXPECT_EQ(counter, successfulWrites);
    EXPECT_TRUE(lock.AcquireWriterLock(self(), 0)) << "everything was released";
    lock.ReleaseWriterLock(self());
}

} // namespace
