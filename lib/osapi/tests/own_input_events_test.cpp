// The ring of the program's own input events: what a watch may claim.

#include "osapi/own_input_events.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using osapi::OwnInputEvent;
using osapi::OwnInputEvents;
using Kind = OwnInputEvent::Kind;

OwnInputEvent key(std::uint32_t keycode, bool down)
{
    OwnInputEvent event;
    event.kind = Kind::Key;
    event.code = keycode;
    event.down = down;
    return event;
}

OwnInputEvent motion(std::int32_t x, std::int32_t y)
{
    OwnInputEvent event;
    event.kind = Kind::Motion;
    event.x = x;
    event.y = y;
    return event;
}

TEST(OwnInputEvents, AClaimNeedsTheSameEventHandledShortlyBefore)
{
    struct Case {
        const char* what;
        bool handled;                    // handled() was called
        std::chrono::milliseconds after; // the observed event's time, from the posting (or handling)
        bool claimed;
    };
    const Case cases[] = {
        {"seen while still being posted", false, 10ms, true},
        {"seen long after, still being posted", false, 5s, true},
        {"seen right after it was handled", true, 1ms, true},
        {"seen within the window", true, 45ms, true},
        {"seen after the window", true, 60ms, false},
        {"seen before it was posted", false, -20ms, false},
    };
    for (auto const& c : cases) {
        OwnInputEvents ring;
        auto const number = ring.record(key(38, true));
        if (c.handled)
            ring.handled(number);
        OwnInputEvent const recorded = ring.events().front();
        auto const base = c.handled ? recorded.handled : recorded.posted;
        EXPECT_EQ(ring.claimKey(38, true, base + c.after), c.claimed) << c.what;
        EXPECT_EQ(ring.events().front().claimed, c.claimed) << c.what;
    }
}

TEST(OwnInputEvents, OnlyTheSameKindAndValueMatches)
{
    OwnInputEvents ring;
    ring.handled(ring.record(key(38, true)));
    ring.handled(ring.record(motion(10, 20)));
    auto const when = OwnInputEvent::Clock::now();
    EXPECT_FALSE(ring.claimKey(38, false, when)); // the release
    EXPECT_FALSE(ring.claimKey(39, true, when));
    EXPECT_FALSE(ring.claimMotion(10, 21, when));
    EXPECT_FALSE(ring.claimMotion(38, 0, when));
    EXPECT_TRUE(ring.claimMotion(10, 20, when));
    EXPECT_TRUE(ring.claimKey(38, true, when));
    // Each event is claimed once.
    EXPECT_FALSE(ring.claimKey(38, true, when));
    EXPECT_FALSE(ring.claimMotion(10, 20, when));
}

TEST(OwnInputEvents, TheOldestUnclaimedEventIsTakenFirst)
{
    OwnInputEvents ring;
    for (std::uint32_t flags : {1u, 2u, 3u}) {
        OwnInputEvent event = key(38, true);
        event.flags = flags;
        ring.handled(ring.record(event));
    }
    auto const when = OwnInputEvent::Clock::now();
    EXPECT_TRUE(ring.claimKey(38, true, when));
    EXPECT_TRUE(ring.claimKey(38, true, when));
    auto const events = ring.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].claimed);
    EXPECT_TRUE(events[1].claimed);
    EXPECT_FALSE(events[2].claimed);
    EXPECT_EQ(events[2].flags, 3u);
}

TEST(OwnInputEvents, KeepsTheLatestEventsClaimedOrNot)
{
    OwnInputEvents ring;
    for (std::uint32_t i = 0; i < OwnInputEvents::kCapacity + 10; ++i) {
        auto const number = ring.record(key(i, true));
        ring.handled(number);
        EXPECT_LE(ring.events().back().posted, ring.events().back().handled);
    }
    auto const events = ring.events();
    ASSERT_EQ(events.size(), OwnInputEvents::kCapacity);
    EXPECT_EQ(events.front().code, 10u);
    // Noting an event that fell out changes nothing.
    ring.handled(0);
    EXPECT_EQ(ring.events().front().handled, events.front().handled);
    ring.clear();
    EXPECT_TRUE(ring.events().empty());
}

} // namespace
