// The platform part over a fake pointer poster, local-input watch and click
// clock: the events it posts for the server's mouse events, and what it
// makes of the customer's input.

#include "input/server/platform_part.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fixtures/child_process.h"
#include "input/runtime/clock.h"
#include "support/runtime_log.h"

namespace {

using namespace std::chrono_literals;
using namespace QVXMouseFlags;
using Watched = osapi::LocalInputEvent;

// What the poster was asked, as a test reads it.
struct Posted {
    // Kind decides how a and b read, as the comments on those two fields say.
    enum Kind { Move, Button, Scroll } kind;
    std::int32_t a = 0; // Move: x; Button: the X button; Scroll: vertical lines
    std::int32_t b = 0; // Move: y; Button: down; Scroll: horizontal lines
    std::uint32_t clickState = 0;
    std::uint32_t eventNumber = 0;

    // Equality ignores clickState and eventNumber, so the expected lists built by the helpers
    // below, which leave both at zero, still match; tests check those two fields on their own,
    // through clickStates() or posted[i].eventNumber.
    friend bool operator==(Posted const& l, Posted const& r)
    {
        return l.kind == r.kind && l.a == r.a && l.b == r.b;
    }
    friend std::ostream& operator<<(std::ostream& out, Posted const& p)
    {
        // Indexed by kind, so the order of these names must follow the enum's order.
        static constexpr const char* kKinds[] = {"move", "button", "scroll"};
        return out << kKinds[p.kind] << " " << p.a << " " << p.b << " click " << p.clickState;
    }
};
Posted moveTo(std::int32_t x, std::int32_t y) { return {Posted::Move, x, y}; }
// The bool lands in b as 1 or 0, matching what FakePoster::button stores.
Posted button(std::int32_t xButton, bool down) { return {Posted::Button, xButton, down}; }
Posted scroll(std::int32_t vertical, std::int32_t horizontal) { return {Posted::Scroll, vertical, horizontal}; }

// Appends every call to the fixture's vector in call order and always reports success; position()
// answers with the last moveTo point, or {0, 0} before any move.
class FakePoster final : public osapi::IPointerPoster {
public:
    explicit FakePoster(std::vector<Posted>& posted) : posted_(posted) {}
    bool moveTo(std::int32_t x, std::int32_t y, osapi::PointerMarks const& marks) override
    {
        posted_.push_back({Posted::Move, x, y, marks.clickState, marks.eventNumber});
        position_ = {x, y};
        return true;
    }
    bool button(std::uint32_t xButton, bool down, osapi::PointerMarks const& marks) override
    {
        posted_.push_back({Posted::Button, static_cast<std::int32_t>(xButton), down, marks.clickState,
                           marks.eventNumber});
        return true;
    }
    bool scroll(std::int32_t vertical, std::int32_t horizontal) override
    {
        // Scroll calls get no marks, so their clickState and eventNumber stay zero.
        posted_.push_back({Posted::Scroll, vertical, horizontal});
        return true;
    }
    std::optional<osapi::PointerPosition> position() override { return position_; }

private:
    std::vector<Posted>& posted_;
    osapi::PointerPosition position_{};
};

// The customer's input as the test makes it.
class FakeWatch final : public osapi::ILocalInputWatch {
public:
    // Shared by the test thread, through customer() and the counters, and by the part's watch
    // thread, through poll(); every field is read and written under mutex, and changed wakes
    // waiters on both sides.
    struct Feed {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Watched> pending;
        // Counts events whose handler has returned; customer() waits on it to know its event was
        // handled.
        std::size_t handled = 0;
        std::size_t waits = 0; // polls that found nothing to do at once
        // Set by wake() and cleared by the next poll, so one wake ends at most one wait.
        bool woken = false;
    };
    explicit FakeWatch(Feed& feed) : feed_(feed) {}
    // Waiting with nothing due first counts a wait and notifies, so a test can see the thread
    // settle into a poll; after the wait or the timeout, it drains every pending event one at a
    // time and always returns true.
    bool poll(std::chrono::milliseconds timeout, Handler const& handler) override
    {
        std::unique_lock lock(feed_.mutex);
        auto const due = [&] { return !feed_.pending.empty() || feed_.woken; };
        if (!due()) {
            ++feed_.waits;
            feed_.changed.notify_all();
        }
        // A negative timeout waits with no limit; with a finite one, a poll that times out
        // returns, and the next poll counts another wait, which the sleeping test would see.
        if (timeout < std::chrono::milliseconds::zero())
            feed_.changed.wait(lock, due);
        else
            feed_.changed.wait_for(lock, timeout, due);
        feed_.woken = false;
        while (!feed_.pending.empty()) {
            Watched const event = feed_.pending.front();
            feed_.pending.pop_front();
            // The handler runs without the feed's mutex, so the test thread can queue events or
            // read counters while the part handles one.
            lock.unlock();
            handler(event);
            lock.lock();
            // Counted only after the handler returns, so customer() cannot return while its event
            // is still being handled.
            ++feed_.handled;
            feed_.changed.notify_all();
        }
        return true;
    }
    // Lets a blocked poll return even though nothing is pending.
    void wake() override
    {
        std::lock_guard lock(feed_.mutex);
        feed_.woken = true;
        feed_.changed.notify_all();
    }

private:
    Feed& feed_;
};

// Only what the platform part calls of its server.
class FakeServer final : public IQVXTerminalInputServer {
public:
    bool Start() override { return true; }
    bool Stop() override { return true; }
    QVXRESULT Wait() override { return QVX_OK; }
    void EnableLocalInput(bool) override {}
    void EnableOverrideFunction(bool) override {}
    QVXRESULT GenerateKeyboardEvent(CQVXKeyboardEventArgs const&) override { return QVX_OK; }
    QVXRESULT GenerateMouseEvent(CQVXMouseEventArgs const&) override { return QVX_OK; }
    QVXRESULT GenerateSpecialEvent(CQVXSpecialEventArgs const&) override { return QVX_OK; }
    void LegacySwapAltCmdKeys(bool swap) override { swapped = swap; }
    void SetRawScancodeMode(bool) override {}
    bool ReleaseAllRemotelyPressedButtons() override { return true; }

    bool swapped = false;
};

class PlatformPart : public ::testing::Test {
protected:
    // Each factory captures the fixture, so the poster and watch the part creates share posted and
    // feed; now hands back the fixture's now, so tests move the click clock by changing that
    // field; withWatch false leaves localInputWatch unset.
    CQVXTerminalInputServerImpl::Services services(bool withWatch = true)
    {
        CQVXTerminalInputServerImpl::Services services;
        services.pointerPoster = [this] { return std::make_unique<FakePoster>(posted); };
        if (withWatch)
            services.localInputWatch = [this] { return std::make_unique<FakeWatch>(feed); };
        services.now = [this] { return now; };
        return services;
    }

    // The customer's input, handed to the part's watch thread; returns once
    // handled.
    void customer(Watched event)
    {
        std::unique_lock lock(feed.mutex);
        // The events already queued are handled before this one, so handled reaching target means
        // this one is done; for example, with 3 handled and 1 pending, target is 5.
        std::size_t const target = feed.handled + feed.pending.size() + 1;
        feed.pending.push_back(event);
        feed.changed.notify_all();
        // The 20 s limit turns a stuck watch thread into a failed assertion instead of a hang;
        // ASSERT here only leaves this helper.
        ASSERT_TRUE(feed.changed.wait_for(lock, 20s, [&] { return feed.handled >= target; }));
    }
    // Only x and time are set; own marks the event as one the own-event ring has claimed.
    static Watched motion(std::int32_t x, QVXTimePoint when, bool own = false)
    {
        Watched event;
        event.kind = Watched::Kind::Motion;
        event.x = x;
        event.time = when;
        event.own = own;
        return event;
    }
    // Every key uses keycode 38; only down and own vary between calls.
    static Watched key(bool down, bool own = false)
    {
        Watched event;
        event.kind = down ? Watched::Kind::KeyDown : Watched::Kind::KeyUp;
        event.keycode = 38;
        event.time = std::chrono::steady_clock::now();
        event.own = own;
        return event;
    }

    // A button request as the server makes it: the move there, then the button.
    void click(CQVXTerminalInputServerImpl& part, std::int32_t x, std::int32_t y, std::uint32_t downFlag,
               std::uint32_t upFlag)
    {
        // Each click takes 50 ms of the click clock between its down and its up.
        part.mouse_event(kAbsolute | kVirtualDesk | kMove, x, y, 0);
        part.mouse_event(kAbsolute | kVirtualDesk | downFlag, x, y, 0);
        now += 50ms;
        part.mouse_event(kAbsolute | kVirtualDesk | kMove, x, y, 0);
        part.mouse_event(kAbsolute | kVirtualDesk | upFlag, x, y, 0);
    }
    // Collects the clickState of button posts only, starting at index from, so a case can look at
    // just its own posts.
    std::vector<std::uint32_t> clickStates(std::size_t from = 0) const
    {
        std::vector<std::uint32_t> states;
        for (std::size_t i = from; i < posted.size(); ++i)
            if (posted[i].kind == Posted::Button)
                states.push_back(posted[i].clickState);
        return states;
    }

    input_test::RuntimeLog log;
    FakeServer server;
    std::vector<Posted> posted;
    FakeWatch::Feed feed;
    // The click clock's start; tests only ever advance it.
    QVXTimePoint now = QVXTimePoint(1000s);
};

TEST_F(PlatformPart, SwitchesTheServersAltCommandExchangeOn)
{
    // Constructing the part is enough; no call on it is needed for the flag to be set.
    CQVXTerminalInputServerImpl part(server, services());
    EXPECT_TRUE(server.swapped);
}

TEST_F(PlatformPart, WithoutTheCustomersInputItsThreadSleepsUntilInputComes)
{
    CQVXTerminalInputServerImpl part(server, services());
    {
        std::unique_lock lock(feed.mutex);
        // A first counted wait means the watch thread reached a poll with nothing pending.
        ASSERT_TRUE(feed.changed.wait_for(lock, 20s, [&] { return feed.waits == 1; }));
    }
    // Longer than any timer a poll could have had: it is still in its first wait.
    std::this_thread::sleep_for(1500ms);
    {
        std::lock_guard lock(feed.mutex);
        // Had the poll returned after a timeout, the next poll would have counted a second wait.
        EXPECT_EQ(feed.waits, 1u);
    }
    // The customer's key ends the wait, and the part then reports the key as held.
    customer(key(true));
    EXPECT_TRUE(part.IsLocalKeyHeldDown());
}

TEST_F(PlatformPart, ClicksCountWithinHalfASecondAndFourPixels)
{
    CQVXTerminalInputServerImpl part(server, services());
    // Moves away from the fixture's start before the first click.
    now += 1s;
    click(part, 100, 100, kLeftDown, kLeftUp);
    now += 100ms;
    click(part, 101, 102, kLeftDown, kLeftUp); // a double click
    now += 100ms;
    click(part, 101, 102, kLeftDown, kLeftUp); // a triple click
    // Each click posts a down and an up with the same state: 1 at 100,100; 2 at 101,102, a pixel
    // or two away and 100 ms later; 3 after the next click in the same place.
    EXPECT_EQ(clickStates(), (std::vector<std::uint32_t>{1, 1, 2, 2, 3, 3}));

    struct Case {
        const char* what;
        std::chrono::milliseconds pause;
        std::int32_t moveBy; // a move between the clicks, pixels to the right
        std::vector<std::uint32_t> states;
    };
    const Case cases[] = {
        {"soon, in place", 100ms, 0, {1, 1, 2, 2}},
        {"soon, after a 4 pixel move", 100ms, 4, {1, 1, 2, 2}},
        {"soon, after a 5 pixel move", 100ms, 5, {1, 1, 1, 1}},
        {"after more than half a second", 600ms, 0, {1, 1, 1, 1}},
    };
    for (auto const& c : cases) {
        // Two seconds keep the previous case's clicks out of this case's window.
        now += 2s;
        std::size_t const from = posted.size();
        click(part, 300, 300, kRightDown, kRightUp);
        // The second down comes pause after the first up: 100 ms counts, while 600 ms, or 650 ms
        // from the first down, does not.
        now += c.pause;
        // The extra move is what puts the second click 4 or 5 pixels away, the edge the cases
        // probe.
        part.mouse_event(kAbsolute | kVirtualDesk | kMove, 300 + c.moveBy, 300, 0);
        click(part, 300 + c.moveBy, 300, kRightDown, kRightUp);
        EXPECT_EQ(clickStates(from), c.states) << c.what;
    }
}

TEST_F(PlatformPart, AMovePostsOneMotionAndButtonsFollowWhereItWent)
{
    CQVXTerminalInputServerImpl part(server, services());
    part.mouse_event(kAbsolute | kVirtualDesk | kMove, 10, 20, 0);
    // The first move posts one motion and nothing else.
    EXPECT_EQ(posted, (std::vector<Posted>{moveTo(10, 20)}));

    // Where the pointer is, a button needs no move.
    struct Case {
        std::uint32_t flags;
        std::uint32_t data;
        std::vector<Posted> events;
    };
    // From the table: left, middle and right map to X buttons 1, 2 and 3; for the extra buttons,
    // data 1 selects 8, data 2 selects 9, and data 3 presses both, 8 first; a move to where the
    // pointer already is posts nothing.
    const Case cases[] = {
        {kLeftDown, 0, {button(1, true)}},   {kLeftUp, 0, {button(1, false)}},
        {kRightDown, 0, {button(3, true)}},  {kRightUp, 0, {button(3, false)}},
        {kMiddleDown, 0, {button(2, true)}}, {kMiddleUp, 0, {button(2, false)}},
        {kExtraDown, 1, {button(8, true)}},  {kExtraUp, 1, {button(8, false)}},
        {kExtraDown, 3, {button(8, true), button(9, true)}},
        {kExtraUp, 2, {button(9, false)}},
        {kExtraUp, 1, {button(8, false)}},
        {kMove, 0, {}},
    };
    for (auto const& c : cases) {
        posted.clear();
        part.mouse_event(kAbsolute | kVirtualDesk | c.flags, 10, 20, c.data);
        // std::hex makes a failure print the flags in hex, as the flag constants are usually read.
        EXPECT_EQ(posted, c.events) << std::hex << c.flags << " data " << c.data;
    }

    // Elsewhere, the move comes first.
    posted.clear();
    part.mouse_event(kAbsolute | kVirtualDesk | kLeftDown, 30, 40, 0);
    // The pointer is still at 10,20, so the press at 30,40 posts the move first.
    EXPECT_EQ(posted, (std::vector<Posted>{moveTo(30, 40), button(1, true)}));
}

TEST_F(PlatformPart, ADragMovesWithTheButtonHeldAndCountsEvents)
{
    CQVXTerminalInputServerImpl part(server, services());
    part.mouse_event(kAbsolute | kVirtualDesk | kMove, 10, 10, 0);
    part.mouse_event(kAbsolute | kVirtualDesk | kLeftDown, 10, 10, 0);
    part.mouse_event(kAbsolute | kVirtualDesk | kMove, 50, 60, 0);
    part.mouse_event(kAbsolute | kVirtualDesk | kMove, 50, 60, 0); // no distance: not dragged
    part.mouse_event(kAbsolute | kVirtualDesk | kLeftUp, 50, 60, 0);
    std::vector<Posted> const expected = {moveTo(10, 10), button(1, true), moveTo(50, 60), button(1, false)};
    // The second move to 50,60 posts nothing, since the pointer is already there.
    ASSERT_EQ(posted, expected);
    // The press and the drag each count as a pointer event.
    EXPECT_EQ(posted[1].eventNumber, 0x7001u);
    EXPECT_EQ(posted[2].eventNumber, 0x7002u);
    EXPECT_EQ(posted[3].eventNumber, 0x7002u);
}

TEST_F(PlatformPart, TheWheelScrollsThreeLinesANotchWithoutMoving)
{
    CQVXTerminalInputServerImpl part(server, services());
    // The vertical notch count goes in the third argument, cast to unsigned here; with kHWheel the
    // horizontal count goes in the second; each notch scrolls three lines with its sign kept, and
    // no motion is posted.
    part.mouse_event(kWheel, 0, static_cast<std::uint32_t>(-1), 0);
    part.mouse_event(kWheel, 0, 1, 0);
    part.mouse_event(kWheel | kHWheel, 2, 0, 0);
    EXPECT_EQ(posted, (std::vector<Posted>{scroll(-3, 0), scroll(3, 0), scroll(0, 6)}));
}

TEST_F(PlatformPart, WithoutAWatchTheOwnMovesStayBoundedAndThereIsNoOverride)
{
    CQVXTerminalInputServerImpl part(server, services(false));
    // 10000 moves, far more than the cap, with no watch to match their points against.
    for (std::int32_t i = 0; i < 10000; ++i)
        part.mouse_event(kAbsolute | kVirtualDesk | kMove, i % 640, i % 480, 0);
    // The count stops at the cap instead of growing with every move.
    EXPECT_EQ(part.InjectedPointCount(), CQVXInjectedPoints::kMaxPoints);
    EXPECT_FALSE(part.IsLocalKeyHeldDown());
    // Zero is the "never" value the server test also uses.
    EXPECT_EQ(part.GetLastLocalInputTime(), 0u);
    // The log line is written asynchronously, so the test polls for it.
    EXPECT_TRUE(fixtures::eventually([&] {
        return log.count("CGEventTapCreate returned NULL, the event tap is not permitted!") == 1;
    }));
}

TEST_F(PlatformPart, TheCustomersKeysSayWhetherAKeyIsHeld)
{
    CQVXTerminalInputServerImpl part(server, services());
    customer(key(true, true)); // the program's own
    // An own key-down does not count as held.
    EXPECT_FALSE(part.IsLocalKeyHeldDown());
    customer(key(true));
    EXPECT_TRUE(part.IsLocalKeyHeldDown());
    customer(key(false, true));
    // The program's own key-up does not end the customer's hold.
    EXPECT_TRUE(part.IsLocalKeyHeldDown());
    customer(key(false));
    EXPECT_FALSE(part.IsLocalKeyHeldDown());
}

TEST_F(PlatformPart, SteadyMovementOfTheCustomersRegistersLocalInput)
{
    struct Case {
        const char* what;
        bool own;
        bool posted; // the program posted moves to these points
        bool registered;
    };
    const Case cases[] = {
        {"the customer's", false, false, true},
        {"the program's, claimed in the ring", true, false, false},
        {"the program's, matched by its points", false, true, false},
    };
    // Each case builds a fresh part, so one case's run and injected points cannot carry into the
    // next.
    for (auto const& c : cases) {
        CQVXTerminalInputServerImpl part(server, services());
        auto const start = std::chrono::steady_clock::now();
        // Sixty-one motions 10 ms apart span 600 ms, longer than the half second a run needs.
        for (int i = 0; i <= 60; ++i) {
            if (c.posted)
                part.mouse_event(kAbsolute | kVirtualDesk | kMove, static_cast<std::uint32_t>(i + 1), 0, 0);
            customer(motion(i + 1, start + i * 10ms, c.own));
        }
        EXPECT_EQ(part.GetLastLocalInputTime() != 0, c.registered) << c.what;
        if (c.registered) {
            // On the runtime's ticks, recent enough for the server to refuse
            // requests now.
            EXPECT_LE(QVXTick64() - part.GetLastLocalInputTime(), 2000u) << c.what;
        }
    }
}

} // namespace
