/*
 * Tests the event bus. Each posted event is kept as the latest of its type, so subscribeAndNotify
 * replays that one event to a new subscriber and then delivers every later post, while subscribe
 * delivers only later posts. Both return connections that stop delivery once disconnected, and
 * subscribers of one type are called in subscription order with the same event object. Further
 * tests check that handlers may post and subscribe from inside delivery, that replay and live
 * delivery leave no gap beside a concurrent poster, and that a bus held too long is refused after
 * bounded waits. They also check that a null event is refused and that IEventBus::instance returns
 * one bus.
 */
#include "common/events/event_bus.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "common/events/events.h"

using namespace common::events;
using State = LogonSessionChangeEvent::State;

namespace {

// Returns the event as a BaseEvent pointer, the type post takes. The session defaults to
// kNoSession for tests that only care about the state; the concurrent test uses it to carry a
// sequence number.
std::shared_ptr<BaseEvent> logon(State state, std::uint32_t session = LogonSessionChangeEvent::kNoSession)
{
    return std::make_shared<LogonSessionChangeEvent>(state, session);
}

// Records the states of the logon events it receives.
struct Recorder {
    std::vector<State> states;
    // Takes the concrete event type, so the typed subscribeAndNotify hands the event over already
    // as a LogonSessionChangeEvent.
    void onLogon(std::shared_ptr<LogonSessionChangeEvent> const& event) { states.push_back(event->state); }
};

} // namespace

TEST(EventBus, LateSubscriberGetsOnlyTheLastEventOfItsType)
{
    EventBus bus;
    // The event is kept as the last of its type although no one is subscribed.
    EXPECT_TRUE(bus.post(logon(State::Locked))); // nobody listens: stored all the same
    bus.post(logon(State::Unlocked));
    // An event of another type does not displace the stored logon event.
    bus.post(std::make_shared<AllPermissionsGranted>());
    // Locked and Unlocked were overwritten, so only this SignedOut is replayed below.
    bus.post(logon(State::SignedOut, 7));

    Recorder recorder;
    // The recorder keeps receiving only while this connection lives.
    auto connection = bus.subscribeAndNotify<LogonSessionChangeEvent>(&recorder, &Recorder::onLogon);
    EXPECT_EQ(recorder.states, std::vector<State>{State::SignedOut});

    bus.post(logon(State::SignedIn));
    // This event is of another type, so the recorder is not called and stays at two entries.
    bus.post(std::make_shared<RemoteControlPermissionsMissing>());
    EXPECT_EQ(recorder.states, (std::vector<State>{State::SignedOut, State::SignedIn}));
}

TEST(EventBus, SubscribersWithoutReplay)
{
    EventBus bus;
    std::vector<State> early;
    // With nothing posted there is nothing to replay, so the handler runs only for later posts.
    auto before = bus.subscribeAndNotify<LogonSessionChangeEvent>(
        [&](std::shared_ptr<LogonSessionChangeEvent> event) { early.push_back(event->state); });
    EXPECT_TRUE(early.empty()); // nothing posted yet

    bus.post(logon(State::Locked));
    std::vector<BaseEvent::Type> plain;
    // The untyped subscribe takes a type tag and hands over the BaseEvent.
    auto never = bus.subscribe(BaseEvent::Type::LogonSessionChange,
                               [&](std::shared_ptr<BaseEvent> event) { plain.push_back(event->type()); });
    EXPECT_TRUE(plain.empty()); // subscribe never replays
    bus.post(logon(State::Unlocked));
    EXPECT_EQ(plain.size(), 1u);
    // Locked and Unlocked both arrived live, in posting order.
    EXPECT_EQ(early, (std::vector<State>{State::Locked, State::Unlocked}));

    // Gone with its connection.
    before.disconnect();
    // Once both connections are cut, the SignedIn post reaches neither counter.
    never.disconnect();
    bus.post(logon(State::SignedIn));
    EXPECT_EQ(early.size(), 2u);
    EXPECT_EQ(plain.size(), 1u);
}

TEST(EventBus, EveryoneSeesTheSameEventInSubscriptionOrder)
{
    EventBus bus;
    std::vector<std::pair<int, BaseEvent const*>> calls;
    auto first = bus.subscribe(BaseEvent::Type::AllPermissionsGranted,
                               [&](std::shared_ptr<BaseEvent> event) { calls.emplace_back(1, event.get()); });
    auto second = bus.subscribe(BaseEvent::Type::AllPermissionsGranted,
                                [&](std::shared_ptr<BaseEvent> event) { calls.emplace_back(2, event.get()); });
    // Both handlers record the raw address, so equal addresses show that each subscriber receives
    // this very object.
    const auto event = std::make_shared<AllPermissionsGranted>();
    bus.post(event);
    ASSERT_EQ(calls.size(), 2u);
    // Entry 1 before entry 2 matches the order of subscription.
    EXPECT_EQ(calls[0], std::make_pair(1, static_cast<BaseEvent const*>(event.get())));
    EXPECT_EQ(calls[1], std::make_pair(2, static_cast<BaseEvent const*>(event.get())));
}

TEST(EventBus, NobodyAtTheConsoleIsReplayedAsAnEmptyUser)
{
    EventBus bus;
    // An empty optional user is stored and replayed like any other event.
    bus.post(std::make_shared<MacConsoleUserChangedEvent>(std::nullopt));
    std::vector<std::optional<common::util::MacConsoleUser>> seen;
    auto connection = bus.subscribeAndNotify<MacConsoleUserChangedEvent>(
        [&](std::shared_ptr<MacConsoleUserChangedEvent> event) { seen.push_back(event->consoleUser); });
    bus.post(std::make_shared<MacConsoleUserChangedEvent>(common::util::MacConsoleUser{"anna", 501, 20}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].has_value());
    EXPECT_EQ(seen[1], (common::util::MacConsoleUser{"anna", 501, 20}));
}

TEST(EventBus, SubscribersMayPostAndSubscribeOnTheSameThread)
{
    EventBus bus;
    std::vector<State> states;
    boost::signals2::scoped_connection inner;
    // This handler runs during delivery of the outer post, so posting and subscribing here must
    // not block on the bus's lock held by the same thread.
    auto outer = bus.subscribe(BaseEvent::Type::AllPermissionsGranted, [&](std::shared_ptr<BaseEvent>) {
        EXPECT_TRUE(bus.post(logon(State::Locked)));
        inner = bus.subscribeAndNotify<LogonSessionChangeEvent>(
            [&](std::shared_ptr<LogonSessionChangeEvent> event) { states.push_back(event->state); });
    });
    EXPECT_TRUE(bus.post(std::make_shared<AllPermissionsGranted>()));
    // The inner subscribeAndNotify replays the Locked posted just before it, and that event
    // reaches it exactly once.
    EXPECT_EQ(states, std::vector<State>{State::Locked});
}

// A late subscriber on one thread while another posts a numbered series: what
// it receives is the replayed event and then every later one, without a gap
// and without a duplicate.
TEST(EventBus, ReplayAndSubscriptionLeaveNoGapUnderConcurrentPosts)
{
    EventBus bus;
    // Many posts make it likely that subscribeAndNotify overlaps a post in progress.
    constexpr std::uint32_t kPosts = 20000;
    std::atomic<bool> started{false};
    std::thread poster([&] {
        for (std::uint32_t i = 1; i <= kPosts; ++i) {
            bus.post(logon(State::Locked, i));
            // Set after the first post, so the subscriber starts only once an event exists to
            // replay.
            started = true;
        }
    });
    while (!started)
        std::this_thread::yield();
    std::vector<std::uint32_t> received;
    auto connection = bus.subscribeAndNotify<LogonSessionChangeEvent>(
        [&](std::shared_ptr<LogonSessionChangeEvent> event) { received.push_back(event->sessionId); });
    poster.join();

    // The last id must be kPosts and each id one above the previous: a post falling between replay
    // and connection would leave a gap, and one both replayed and delivered would repeat a number.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), kPosts);
    for (std::size_t i = 1; i < received.size(); ++i)
        ASSERT_EQ(received[i], received[i - 1] + 1) << i;
}

TEST(EventBus, GivesUpWhenAnotherThreadHoldsTheBusTooLong)
{
    fixtures::LogCapture log;
    // Twenty milliseconds per try and four tries: the refused post below is expected to take at
    // least 4 × 20 = 80 ms.
    EventBus bus(EventBus::LockWait{std::chrono::milliseconds(20), 4});

    // A stuck subscriber keeps the bus locked on the poster's thread.
    std::promise<void> entered;
    std::promise<void> release;
    auto stuck = bus.subscribe(BaseEvent::Type::AllPermissionsGranted, [&](std::shared_ptr<BaseEvent>) {
        entered.set_value();
        // Blocks the poster thread inside delivery, which keeps the bus locked until release is
        // set.
        release.get_future().wait();
    });
    std::thread poster([&] { bus.post(std::make_shared<AllPermissionsGranted>()); });
    // Waiting here makes sure the lock is held before the timed calls start.
    entered.get_future().wait();

    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bus.post(logon(State::Locked)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80)); // all four tries
    // A refused subscription comes back as a connection that is not connected.
    auto refused = bus.subscribeAndNotify(BaseEvent::Type::LogonSessionChange, [&](auto) { ++calls; });
    EXPECT_FALSE(refused.connected());

    release.set_value();
    poster.join();

    EXPECT_TRUE(log.has("EventBus", "error", "failed to post event, mutex lock can't be acquired in time"));
    EXPECT_TRUE(log.has("EventBus", "error", "failed to subscribe, mutex lock can't be acquired in time"));
    // The refused post was neither stored nor delivered.
    auto late = bus.subscribeAndNotify(BaseEvent::Type::LogonSessionChange, [&](auto) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(late.connected());
}

TEST(EventBus, AnEmptyEventIsRefused)
{
    fixtures::LogCapture log;
    EventBus bus;
    // A null pointer is rejected with an error line rather than stored or delivered.
    EXPECT_FALSE(bus.post(nullptr));
    EXPECT_TRUE(log.has("EventBus", "error", "failed to post event, the event is empty"));
}

TEST(EventBus, OneBusPerProcess)
{
    // The replay count of 1 below relies on the event posted to this same shared bus just before
    // subscribing.
    IEventBus& bus = IEventBus::instance();
    EXPECT_EQ(&bus, &IEventBus::instance());
    EXPECT_TRUE(bus.post(std::make_shared<RemoteControlPermissionsMissing>()));
    int replayed = 0;
    auto connection = IEventBus::instance().subscribeAndNotify<RemoteControlPermissionsMissing>(
        [&](std::shared_ptr<RemoteControlPermissionsMissing>) { ++replayed; });
    EXPECT_EQ(replayed, 1);
}
