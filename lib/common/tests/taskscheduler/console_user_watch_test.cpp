/*
 * Tests how the Linux task scheduler follows the console user reported by the fake desktop
 * session. It starts watching at construction and posts the current user as a
 * MacConsoleUserChangedEvent that late subscribers still receive. It posts again only when the
 * name, uid or gid differs, moves changes reported on another thread onto the main loop, and stops
 * watching when destroyed.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/events/events.h"
#include "common/taskscheduler/taskscheduler_linux.h"
#include "scheduler_fixture.h"

using namespace std::chrono_literals;
using common::events::MacConsoleUserChangedEvent;
using common::util::MacConsoleUser;

namespace {

class ConsoleUserWatchTest : public ::testing::Test, protected SchedulerFixture {
protected:
    void follow()
    {
        // subscribeAndNotify also delivers the event already posted, which the first test relies
        // on. The scoped_connection disconnects when the fixture is destroyed.
        connection = bus.subscribeAndNotify<MacConsoleUserChangedEvent>(
            [this](std::shared_ptr<MacConsoleUserChangedEvent> event) {
                users.push_back(event->consoleUser);
                // Records the delivering thread, to check that events arrive on the main loop's
                // thread.
                threads.push_back(std::this_thread::get_id());
            });
    }

    boost::signals2::scoped_connection connection;
    std::vector<std::optional<MacConsoleUser>> users;
    std::vector<std::thread::id> threads;
};

const osapi::ConsoleUser kAlice{"alice", 1000, 1000};

} // namespace

TEST_F(ConsoleUserWatchTest, TheUserAtConstructionIsPostedForLateSubscribers)
{
    for (auto initial : {std::optional<osapi::ConsoleUser>(kAlice), std::optional<osapi::ConsoleUser>()}) {
        // make() passes the fixture's current desktopSession, so the session is replaced before
        // the scheduler is made.
        desktopSession = std::make_shared<FakeDesktopSession>(initial);
        auto scheduler = makeScheduler();
        EXPECT_TRUE(desktopSession->watched());
        users.clear();
        follow();
        ASSERT_EQ(users.size(), 1u);
        if (initial) {
            EXPECT_EQ(users[0], (MacConsoleUser{"alice", 1000, 1000}));
        } else {
            EXPECT_FALSE(users[0].has_value());
        }
    }
}

TEST_F(ConsoleUserWatchTest, OnlyADifferentUserIsPosted)
{
    struct Case {
        const char* what;
        std::optional<MacConsoleUser> next;
        bool posted;
    };
    const MacConsoleUser alice{"alice", 1000, 1000};
    const Case cases[] = {
        {"same user", alice, false},
        {"uid alone", MacConsoleUser{"alice", 1001, 1000}, true},
        {"gid alone", MacConsoleUser{"alice", 1000, 1001}, true},
        {"name alone", MacConsoleUser{"alicia", 1000, 1000}, true},
        {"nobody", std::nullopt, true},
    };
    for (auto const& c : cases) {
        desktopSession = std::make_shared<FakeDesktopSession>(kAlice);
        auto scheduler = std::static_pointer_cast<common::TaskSchedulerLinux>(makeScheduler());
        users.clear();
        follow();
        // Cleared again to drop the initial event that follow() delivered.
        users.clear();

        scheduler->handleConsoleUserChanged(c.next);
        // A repeated report of the same user must not post a second event.
        scheduler->handleConsoleUserChanged(c.next); // the same again
        ASSERT_EQ(users.size(), c.posted ? 1u : 0u) << c.what;
        if (c.posted) {
            EXPECT_EQ(users[0], c.next) << c.what;
        }
    }
}

TEST_F(ConsoleUserWatchTest, AChangeReportedOnAnotherThreadIsPostedOnTheMainThread)
{
    desktopSession = std::make_shared<FakeDesktopSession>(kAlice);
    auto scheduler = makeRealTimeScheduler();
    auto queue = scheduler->getTaskQueue("Watcher");
    follow();

    std::thread([&] {
        desktopSession->change(kAlice); // unchanged: nothing posted
        desktopSession->change(osapi::ConsoleUser{"alice", 1001, 1000});
    }).join();
    // The changed user was reported on another thread, but the event waits for the main loop to
    // run.
    EXPECT_EQ(users.size(), 1u); // not yet: it waits for the main loop

    // Polls every 10 ms and quits the loop once the second event has arrived.
    queue->push(
        [&](bool& reschedule, std::size_t) {
            reschedule = users.size() < 2;
            if (!reschedule)
                scheduler->quit(0);
        },
        10ms);
    EXPECT_EQ(scheduler->run({}), 0);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1], (MacConsoleUser{"alice", 1001, 1000}));
    EXPECT_EQ(threads[1], std::this_thread::get_id());
}

TEST_F(ConsoleUserWatchTest, DestroyingTheSchedulerEndsTheWatch)
{
    auto scheduler = makeScheduler();
    EXPECT_TRUE(desktopSession->watched());
    // With the test's pointer dropped, the scheduler is expected to have stopped watching the
    // session.
    scheduler.reset();
    EXPECT_FALSE(desktopSession->watched());
}
