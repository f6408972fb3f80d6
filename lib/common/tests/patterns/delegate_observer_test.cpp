/*
 * Tests the helpers in common for ownership and locking. Delegate holds one delegate pointer and
 * logs an assertion when a set one is replaced by another. Observable calls each registered
 * observer once per notification in pointer order, skips one removed mid-notification, leaves one
 * added mid-notification for the next, and gives each a fresh copy of by-value arguments.
 * Stoppable lets exactly one stop() succeed, and the scoped lock wrappers release only what they
 * still own.
 */
#include <condition_variable>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "common/delegate.h"
#include "common/observable.h"
#include "common/scoped_lock.h"
#include "common/stoppable.h"

namespace {

struct IWorkerDelegate {
    virtual ~IWorkerDelegate() = default;
    virtual void onWorkerDone() = 0;
};

// Counts its calls, so the test can see which delegate a call reached.
struct Owner : IWorkerDelegate {
    int done = 0;
    void onWorkerDone() override { ++done; }
};

class Worker : public common::Delegate<IWorkerDelegate> {};

struct IClient {
    virtual ~IClient() = default;
    virtual void onText(std::string text) = 0;
    virtual void onPair(std::string const& a, int b) = 0;
};

class Controller : public common::Observable<IClient> {};

// An observer that records its calls and may run an action from its handler.
struct Client : IClient {
    // Every client appends to the one shared calls vector, so the order across observers is
    // recorded; that vector must outlive the client.
    explicit Client(std::vector<std::string>& calls, std::string name) : calls(calls), name(std::move(name)) {}
    void onText(std::string text) override
    {
        calls.push_back(name + ":" + text);
        text = "moved away"; // a by-value parameter is this observer's own copy
        if (action)
            action();
    }
    void onPair(std::string const& a, int b) override { calls.push_back(name + ":" + a + std::to_string(b)); }

    std::vector<std::string>& calls;
    std::string name;
    // Runs after the call is recorded, letting a test add or remove observers from inside a
    // notification.
    std::function<void()> action;
};

} // namespace

TEST(Delegate, SecondDelegateIsReportedAndReplacesTheFirst)
{
    // Captures the assertion that Delegate logs on replacement.
    fixtures::LogCapture log;
    Owner first;
    Owner second;
    Worker worker;
    EXPECT_FALSE(worker.hasDelegate());
    worker.setDelegate(&first);
    EXPECT_EQ(worker.getDelegate(), &first);
    EXPECT_TRUE(log.lines().empty());

    worker.setDelegate(&second);
    // Replacing a set delegate logs exactly one error line from the "assert" component, yet the
    // new delegate still takes effect.
    EXPECT_EQ(log.count("assert", "error", "Assertion failed:(!hasDelegate()) with message: \"Don't replace delegate\""),
              1u);
    EXPECT_EQ(static_cast<Worker const&>(worker).getDelegate(), &second);
    worker.getDelegate()->onWorkerDone();
    EXPECT_EQ(second.done, 1);

    // Clearing is no replacement, and after it a new delegate is welcome.
    log.clear();
    worker.setDelegate(nullptr);
    EXPECT_FALSE(worker.hasDelegate());
    worker.setDelegate(&first);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Observable, ObserverRemovedDuringANotificationIsSkipped)
{
    // Observers are called in pointer order: A is the one at the lower address.
    std::vector<std::string> calls;
    // Both clients sit in one array, so a has the lower address and is called first. b is added
    // before a to show that insertion order does not decide the order of calls.
    Client pair[2] = {Client(calls, "A"), Client(calls, "B")};
    Client& a = pair[0];
    Client& b = pair[1];
    Controller controller;
    controller.addObserver(&b);
    controller.addObserver(&a);

    a.action = [&] { controller.removeObserver(&b); };
    // A runs first and removes B, so B is skipped and only "A:x" is recorded.
    controller.notifyObservers(&IClient::onText, std::string("x"));
    EXPECT_EQ(calls, std::vector<std::string>{"A:x"});

    // B first: it has run before A removes it.
    calls.clear();
    controller.addObserver(&b);
    a.action = nullptr;
    b.action = [&] { controller.removeObserver(&b); };
    // B removes itself from inside its own handler; both observers still ran once.
    controller.notifyObservers(&IClient::onText, std::string("y"));
    EXPECT_EQ(calls, (std::vector<std::string>{"A:y", "B:y"}));
}

TEST(Observable, AddedDuringANotificationWaitsForTheNextAndArgumentsStayIntact)
{
    std::vector<std::string> calls;
    Client a(calls, "A");
    Client late(calls, "L");
    Controller controller;
    controller.addObserver(&a);
    // The observer added here is not called in this notification, only in later ones.
    a.action = [&] { controller.addObserver(&late); };

    const std::string text = "kept";
    controller.notifyObservers(&IClient::onText, text);
    EXPECT_EQ(calls, std::vector<std::string>{"A:kept"});

    calls.clear();
    a.action = nullptr;
    controller.notifyObservers(&IClient::onText, text);
    // onPair with "kept" and 2 records "kept2". The four calls are counted rather than compared in
    // order, because the order of a and late follows their addresses.
    controller.notifyObservers(&IClient::onPair, text, 2);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "A:kept"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "L:kept"), 1); // not the text A's handler wrote over
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "L:kept2"), 1);
}

TEST(Observable, HeldOnceEach)
{
    std::vector<std::string> calls;
    Client a(calls, "A");
    Controller controller;
    controller.addObserver(&a);
    // A second add of the same observer must not lead to a second call.
    controller.addObserver(&a);
    controller.notifyObservers(&IClient::onText, std::string("once"));
    EXPECT_EQ(calls.size(), 1u);

    controller.removeObserver(&a);
    controller.removeObserver(&a); // absent: nothing happens
    controller.notifyObservers(&IClient::onText, std::string("none"));
    EXPECT_EQ(calls.size(), 1u);
}

TEST(Stoppable, StopsOnlyOnceEvenWhenRaced)
{
    common::Stoppable single;
    EXPECT_FALSE(single.isStopped());
    EXPECT_TRUE(single.stop());
    EXPECT_TRUE(single.isStopped());
    EXPECT_FALSE(single.stop());

    common::Stoppable raced;
    // Eight threads race on stop(), and exactly one must see true.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { winners += raced.stop() ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(winners, 1);
}

TEST(ScopedLocks, ReleaseWhatTheyOwn)
{
    std::shared_mutex mutex;
    {
        common::scoped_shared_lock<std::shared_mutex> reader(mutex);
        EXPECT_TRUE(reader.owns_lock());
        // A second shared lock succeeds while the first is held, but the exclusive try below
        // fails.
        common::scoped_shared_lock<std::shared_mutex> second(mutex, std::try_to_lock);
        EXPECT_TRUE(second.owns_lock()); // readers share
        EXPECT_FALSE(mutex.try_lock());
    }
    {
        common::scoped_unique_lock<std::shared_mutex> writer(mutex);
        EXPECT_FALSE(mutex.try_lock_shared());
        writer.unlock();
        EXPECT_FALSE(writer.owns_lock());
        EXPECT_TRUE(mutex.try_lock_shared()); // unlocked by hand: the destructor leaves it alone
        mutex.unlock_shared();
        // The moved-from lock owned nothing, so neither lock unlocks at the closing brace.
        common::scoped_unique_lock<std::shared_mutex> moved(std::move(writer));
        EXPECT_FALSE(moved.owns_lock());
    }
    // Both scopes released everything, so an exclusive lock now succeeds.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(ScopedLocks, UniqueLockWaitsOnAConditionVariable)
{
    std::mutex mutex;
    // condition_variable_any accepts any lock type with lock and unlock, which lets it wait on the
    // wrapper.
    std::condition_variable_any ready;
    bool done = false;
    std::thread worker([&] {
        common::scoped_unique_lock<std::mutex> lock(mutex);
        done = true;
        ready.notify_one();
    });
    {
        common::scoped_unique_lock<std::mutex> lock(mutex);
        // wait releases the mutex while blocked and takes it back before returning. The predicate
        // covers a notify that came before the wait began.
        ready.wait(lock, [&] { return done; });
        EXPECT_TRUE(lock.owns_lock());
    }
    worker.join();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}
