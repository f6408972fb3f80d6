// Posting pointer events and watching the local input, on X servers of the
// tests' own.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/child_process.h"
#include "osapi/key_poster.h"
#include "osapi/local_input_watch.h"
#include "osapi/own_input_events.h"
#include "osapi/pointer_poster.h"
#include "xvfb/input_recorder.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using namespace std::chrono_literals;
using fixtures::InputRecorder;
using Pointer = InputRecorder::Pointer;
using PointerKind = Pointer::Kind;
using Watched = osapi::LocalInputEvent;

// The buttons held, as X's event state has them.
constexpr unsigned kButton1 = 1u << 8, kButton4 = 1u << 11, kButton5 = 1u << 12;

class PointerServices : public ::testing::Test {
protected:
    fixtures::PrivateXvfb xvfb{640, 480};
    fixtures::XClient client{xvfb.display()};
    InputRecorder recorder{xvfb.display()};
    std::unique_ptr<osapi::IPointerPoster> poster = osapi::createPointerPoster(xvfb.display());
};

TEST(PointerServicesWithoutAServer, AreNotMade)
{
    EXPECT_FALSE(osapi::createPointerPoster(":999"));
    EXPECT_FALSE(osapi::createLocalInputWatch(":999"));
}

TEST_F(PointerServices, MovesStayOnTheScreenAndAreRecordedWhereTheyEnd)
{
    ASSERT_TRUE(poster);
    osapi::OwnInputEvents::instance().clear();
    EXPECT_TRUE(poster->moveTo(100, 50, {0x8001, 1, 0x7001}));
    EXPECT_EQ(poster->position(), (osapi::PointerPosition{100, 50}));
    EXPECT_TRUE(poster->moveTo(700, -5, {}));
    EXPECT_EQ(poster->position(), (osapi::PointerPosition{639, 0}));

    auto const own = osapi::OwnInputEvents::instance().events();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].kind, osapi::OwnInputEvent::Kind::Motion);
    EXPECT_EQ(own[0].x, 100);
    EXPECT_EQ(own[0].flags, 0x8001u);
    EXPECT_EQ(own[0].clickState, 1u);
    EXPECT_EQ(own[0].eventNumber, 0x7001u);
    EXPECT_EQ(own[1].x, 639);
    EXPECT_EQ(own[1].y, 0);
    EXPECT_EQ(recorder.pointer(), (std::vector<Pointer>{{PointerKind::Motion, 0, 100, 50, 0},
                                                        {PointerKind::Motion, 0, 639, 0, 0}}));
}

TEST_F(PointerServices, ButtonsGoWhereThePointerIsAndTheWheelClicks)
{
    ASSERT_TRUE(poster);
    poster->moveTo(30, 40, {});
    recorder.clear();
    EXPECT_TRUE(poster->button(1, true, {}));
    EXPECT_TRUE(poster->moveTo(35, 40, {}));
    EXPECT_TRUE(poster->button(1, false, {}));
    EXPECT_TRUE(poster->button(9, true, {}));
    EXPECT_TRUE(poster->button(9, false, {}));
    EXPECT_TRUE(poster->scroll(2, 0));
    EXPECT_TRUE(poster->scroll(-1, -1));
    EXPECT_FALSE(poster->button(0, true, {}));
    std::vector<Pointer> const expected = {
        {PointerKind::Press, 1, 30, 40, 0},
        {PointerKind::Motion, 0, 35, 40, kButton1},
        {PointerKind::Release, 1, 35, 40, kButton1},
        {PointerKind::Press, 9, 35, 40, 0},
        {PointerKind::Release, 9, 35, 40, 0},
        {PointerKind::Press, 4, 35, 40, 0},
        {PointerKind::Release, 4, 35, 40, kButton4},
        {PointerKind::Press, 4, 35, 40, 0},
        {PointerKind::Release, 4, 35, 40, kButton4},
        {PointerKind::Press, 5, 35, 40, 0},
        {PointerKind::Release, 5, 35, 40, kButton5},
        {PointerKind::Press, 7, 35, 40, 0},
        {PointerKind::Release, 7, 35, 40, 0},
    };
    EXPECT_EQ(recorder.pointer(), expected);
}

// Collects what a watch reports, on a thread of its own, as the program does.
class WatchThread {
public:
    explicit WatchThread(std::string const& display) : watch_(osapi::createLocalInputWatch(display))
    {
        if (watch_)
            thread_ = std::thread([this] {
                while (!stop_)
                    watch_->poll(1s, [this](Watched const& event) {
                        std::lock_guard lock(mutex_);
                        events_.push_back(event);
                    });
            });
    }
    ~WatchThread()
    {
        stop_ = true;
        if (watch_)
            watch_->wake();
        if (thread_.joinable())
            thread_.join();
    }
    bool watching() const { return watch_ != nullptr; }
    std::vector<Watched> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until `count` events arrived.
    std::vector<Watched> events(std::size_t count)
    {
        fixtures::eventually([&] { return events().size() >= count; });
        return events();
    }

private:
    std::unique_ptr<osapi::ILocalInputWatch> watch_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Watched> events_;
    std::thread thread_;
};

TEST_F(PointerServices, TheWatchTellsTheCustomersInputFromTheProgramsOwn)
{
    ASSERT_TRUE(poster);
    WatchThread watch(xvfb.display());
    ASSERT_TRUE(watch.watching());
    auto const keys = osapi::createKeyPoster(xvfb.display());
    ASSERT_TRUE(keys);

    auto const before = std::chrono::steady_clock::now();
    client.fakeMotion(10, 10);       // the customer
    poster->moveTo(20, 10, {});      // the program
    client.fakeKey("AC01", true);    // the customer
    client.fakeKey("AC01", false);
    keys->postKey(keys->keycode("AC02"), true, 0); // the program
    keys->postKey(keys->keycode("AC02"), false, 0);
    client.fakeMotion(30, 10); // the customer
    auto const after = std::chrono::steady_clock::now();

    auto const events = watch.events(7);
    ASSERT_EQ(events.size(), 7u);
    struct Expected {
        Watched::Kind kind;
        bool own;
    };
    const Expected expected[] = {
        {Watched::Kind::Motion, false}, {Watched::Kind::Motion, true},  {Watched::Kind::KeyDown, false},
        {Watched::Kind::KeyUp, false},  {Watched::Kind::KeyDown, true}, {Watched::Kind::KeyUp, true},
        {Watched::Kind::Motion, false},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(events[i].own, expected[i].own) << i;
        EXPECT_GE(events[i].time, before - 5ms) << i;
        EXPECT_LE(events[i].time, after + 5ms) << i;
    }
    EXPECT_EQ(events[0].x, 10);
    EXPECT_EQ(events[1].x, 20);
    EXPECT_EQ(events[2].keycode, static_cast<std::uint32_t>(keys->keycode("AC01")));
    EXPECT_EQ(events[4].keycode, static_cast<std::uint32_t>(keys->keycode("AC02")));
    EXPECT_EQ(events[6].x, 30);
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events[i - 1].time, events[i].time) << i;
}

TEST_F(PointerServices, AWakeEndsAPollAtOnce)
{
    auto const watch = osapi::createLocalInputWatch(xvfb.display());
    ASSERT_TRUE(watch);
    watch->wake();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(watch->poll(20s, [](Watched const&) {}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

} // namespace
