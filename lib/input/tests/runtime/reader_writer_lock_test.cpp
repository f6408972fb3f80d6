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

// Passed as the timeout to wait without limit.
constexpr std::uint32_t kForever = 0xFFFFFFFF;

// The runtime's id for the calling thread, which the lock uses to tell holders apart.
std::uint64_t self()
{
    return CQVXUtility::GetCurrentQVXThreadID();
}

class RuntimeReaderWriterLock : public ::testing::Test {
protected:
    // Runs `work` on a thread of its own; its result arrives in the future.
    std::future<bool> onThread(std::function<bool()> work)
    {
        // The thread is kept in threads_ and joined in TearDown, so it is joined even when a test
        // returns before reading the future.
        std::packaged_task<bool()> task(std::move(work));
        auto result = task.get_future();
        threads_.emplace_back(std::move(task));
        return result;
    }

    // Whether a thread without a hold is kept out of `mode` now.
    enum Mode { kReading, kWriting };
    bool newcomerKeptOut(Mode mode)
    {
        // A made-up id that never holds the lock, so the calling thread can act as a newcomer.
        // Timeout 0 makes the try return at once, and any hold it gets is given back at once, so
        // the probe leaves the lock as it was.
        const std::uint64_t probe = 0xFEED;
        const bool got = mode == kReading ? lock.AcquireReaderLock(probe, 0) : lock.AcquireWriterLock(probe, 0);
        if (got && mode == kReading)
            lock.ReleaseReaderLock(probe);
        else if (got)
            lock.ReleaseWriterLock(probe);
        return !got;
    }
    // A newcomer cannot read once a writer holds or waits.
    bool writerWaitsOrHolds() { return newcomerKeptOut(kReading); }
    // A newcomer cannot write while anybody holds the lock.
    bool someoneHolds() { return newcomerKeptOut(kWriting); }

    // Whether another thread gets the lock at once (and lets it go again).
    bool readsElsewhere()
    {
        // Runs on a thread of its own so the try uses an id different from the test thread's
        // holds. get blocks until the answer is in.
        return onThread([this] {
                   const bool got = lock.AcquireReaderLock(self(), 0);
                   if (got)
                       lock.ReleaseReaderLock(self());
                   return got;
               })
            .get();
    }
    bool writesElsewhere()
    {
        return onThread([this] {
                   const bool got = lock.AcquireWriterLock(self(), 0);
                   if (got)
                       lock.ReleaseWriterLock(self());
                   return got;
               })
            .get();
    }

    // Another thread that reads until `leave` is set; returns once it reads.
    std::future<bool> readerUntil(CQVXEvent& leave)
    {
        // The reader takes its hold with timeout 0 and keeps it until leave is set.
        auto reader = onThread([this, &leave] {
            const bool got = lock.AcquireReaderLock(self(), 0);
            leave.Wait(kForever);
            lock.ReleaseReaderLock(self());
            return got;
        });
        // The reader is known to hold once a newcomer cannot write, so callers may rely on the
        // hold when this returns.
        EXPECT_TRUE(fixtures::eventually([this] { return someoneHolds(); }));
        return reader;
    }

    bool ready(std::future<bool>& result)
    {
        // A zero wait only asks whether the result is already there, without blocking.
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    void TearDown() override
    {
        // Joins every thread started through onThread before the lock is destroyed.
        for (auto& thread : threads_)
            thread.join();
    }

    CQVXReaderWriterLock lock;
    std::vector<std::thread> threads_;
};

TEST_F(RuntimeReaderWriterLock, AWriterTakesBothModesAgainAndKeepsReadingAfterItsWrites)
{
    // The same thread nests a write hold, a read hold and another write hold.
    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));
    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    EXPECT_FALSE(readsElsewhere());

    // Two write releases drop both write holds; the read hold taken in between remains.
    lock.ReleaseWriterLock(self());
    lock.ReleaseWriterLock(self());
    // Still reading: other readers may join, writers wait.
    EXPECT_TRUE(readsElsewhere());
    EXPECT_FALSE(writesElsewhere());
    auto writer = onThread([this] {
        const bool got = lock.AcquireWriterLock(self(), kForever);
        lock.ReleaseWriterLock(self());
        return got;
    });
    // Once the waiting writer keeps newcomers from reading, it is known to be queued.
    ASSERT_TRUE(fixtures::eventually([this] { return writerWaitsOrHolds(); }));
    EXPECT_FALSE(ready(writer));

    // This thread's last hold goes, so the queued writer gets in.
    lock.ReleaseReaderLock(self());
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(lock.AcquireWriterLock(self(), 0)) << "free again";
    lock.ReleaseWriterLock(self());
}

TEST_F(RuntimeReaderWriterLock, ZeroTimeoutFailsAtOnce)
{
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));
    EXPECT_FALSE(writesElsewhere());
    lock.ReleaseReaderLock(self());

    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    EXPECT_FALSE(readsElsewhere());
    EXPECT_FALSE(writesElsewhere());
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

    // This thread reads, so the writer started below has to queue behind it.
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
        // Set just before the call, so it shows only that the reader is about to ask, not that it
        // already waits.
        readerAsks = true;
        const bool got = lock.AcquireReaderLock(self(), kForever);
        note("reader");
        lock.ReleaseReaderLock(self());
        return got;
    });
    ASSERT_TRUE(fixtures::eventually([&] { return readerAsks.load(); }));

    // Two releases for this thread's two read holds. Only then does the writer get in, and the
    // reader after it.
    lock.ReleaseReaderLock(self());
    lock.ReleaseReaderLock(self());
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(reader.get());
    // order is appended to by both threads, which is why note locks orderMutex.
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST_F(RuntimeReaderWriterLock, TheOnlyReaderUpgradesInPlace)
{
    // As the only reader, this thread takes the write hold at once with timeout 0.
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));
    ASSERT_TRUE(lock.AcquireWriterLock(self(), 0));
    EXPECT_FALSE(readsElsewhere());
    lock.ReleaseWriterLock(self());
    // Back to reading only.
    EXPECT_TRUE(readsElsewhere());
    lock.ReleaseReaderLock(self());
    EXPECT_TRUE(writesElsewhere());
}

TEST_F(RuntimeReaderWriterLock, AnUpgradeThatTimesOutKeepsTheReadHold)
{
    // Manual reset and not set at first, so the other reader stays until Set.
    CQVXEvent otherMayLeave(true, false);
    auto otherReader = readerUntil(otherMayLeave);
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));

    // With another reader inside, the upgrade fails at once and also after 50. Each failure leaves
    // this thread's read hold in place.
    EXPECT_FALSE(lock.AcquireWriterLock(self(), 0)) << "another reader holds it";
    EXPECT_FALSE(lock.AcquireWriterLock(self(), 50));

    otherMayLeave.Set();
    EXPECT_TRUE(otherReader.get());
    // A newcomer still cannot write, because the read hold survived the failed upgrades.
    EXPECT_FALSE(writesElsewhere()) << "this thread still reads";
    EXPECT_TRUE(lock.AcquireWriterLock(self(), 0)) << "now the only reader";
    EXPECT_FALSE(readsElsewhere()) << "it writes";
    lock.ReleaseWriterLock(self());
    lock.ReleaseReaderLock(self());
}

TEST_F(RuntimeReaderWriterLock, AnUpgradeWaitsForTheOtherReadersToLeave)
{
    CQVXEvent otherMayLeave(true, false);
    auto otherReader = readerUntil(otherMayLeave);
    ASSERT_TRUE(lock.AcquireReaderLock(self(), 0));

    // Lets the other reader go once this thread waits to write.
    auto releaser = onThread([&] {
        // Waits until this thread's upgrade shows up as a waiting writer, then lets the other
        // reader go.
        const bool sawTheWait = fixtures::eventually([this] { return writerWaitsOrHolds(); });
        otherMayLeave.Set();
        return sawTheWait;
    });
    // Blocks until the other reader leaves, then holds both read and write. Both are released
    // below, write first.
    EXPECT_TRUE(lock.AcquireWriterLock(self(), kForever));
    EXPECT_TRUE(releaser.get());
    EXPECT_TRUE(otherReader.get());
    EXPECT_FALSE(readsElsewhere()) << "it writes";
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
    // A plain counter: if two writers ever ran together, increments could be lost and the final
    // comparison would catch it.
    long long counter = 0; // guarded by the lock alone

    auto write = [&] {
        // fetch_add returns the count before this writer, so a nonzero value means another writer
        // was inside. A reader inside is a violation too.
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
                // About a third of the rounds use a timeout of 0, 1 or 2, so failed tries mix with
                // waits without limit.
                const std::uint32_t timeout = random() % 3 == 0 ? random() % 3 : kForever;
                // 0 writes, 1 reads, and 2 reads and then upgrades.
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
                        // Reads the counter under the read hold; the value is not used.
                        const long long seen = counter;
                        (void)seen;
                        --reading;
                        lock.ReleaseReaderLock(me);
                    }
                    break;
                default:
                    if (lock.AcquireReaderLock(me, timeout)) {
                        // The upgrade uses the same timeout, and on failure the read hold is still
                        // released.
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
    // Getting the write hold at once shows that no hold was leaked.
    EXPECT_TRUE(lock.AcquireWriterLock(self(), 0)) << "everything was released";
    lock.ReleaseWriterLock(self());
}

} // namespace
