/*
 * Checks a video capture listener that feeds either its own sink or one sink shared by every
 * instance, as the static `_useSharedSink` flag says. Any instance's `OnVideoFrameSinkChange`
 * overwrites the shared sink, null included, as well as the instance's own sink. The before-hook
 * sees the old effective sink and the after-hook the new one. A sink change blocks until a frame
 * delivery running through `withEffectiveSink` has returned. Each test starts from the state its
 * `SharedSinkReset` member sets up.
 */
#include "rc/multiplexed_video_capture_listener.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_sink.h"
#include "support/sink_state.h"

namespace {

using Listener = rc::MultiplexedVideoCaptureListener;

class ListenerTest : public ::testing::Test {
protected:
    SharedSinkReset sinkState;
};

// Notes what it sees around each change.
class WatchingListener final : public Listener {
public:
    void onBeforeSinkChange(qvxmedialib::IVideoFrameSink* sink) override
    {
        // Runs before the change is stored, so the effective sink here is still the previous one.
        seen.push_back({"before", sink, effectiveSink()});
    }
    // The after-hook has no sink argument, so `offered` is recorded as null.
    void onAfterSinkChange() override { seen.push_back({"after", nullptr, effectiveSink()}); }

    struct Step {
        std::string step;
        qvxmedialib::IVideoFrameSink* offered;
        qvxmedialib::IVideoFrameSink* effective;
        bool operator==(Step const&) const = default;
    };
    std::vector<Step> seen;
};

} // namespace

TEST_F(ListenerTest, EachListenerFeedsTheSharedSinkOrItsOwnAsTheModeSays)
{
    RecordingSink a, b;
    Listener first, second;
    first.OnVideoFrameSinkChange(&a);
    second.OnVideoFrameSinkChange(&b); // the last sink given is the shared one

    Listener::_useSharedSink = true;
    // `second` was the last to receive a sink, so `b` is the shared sink for both.
    EXPECT_EQ(first.effectiveSink(), &b);
    EXPECT_EQ(second.effectiveSink(), &b);
    Listener::_useSharedSink = false;
    EXPECT_EQ(first.effectiveSink(), &a);
    EXPECT_EQ(second.effectiveSink(), &b);

    // A null from any listener overwrites the shared sink too, so once shared mode is back on,
    // `first` has no sink even though its own is still `a`.
    second.OnVideoFrameSinkChange(nullptr);
    EXPECT_EQ(first.effectiveSink(), &a);
    EXPECT_EQ(second.effectiveSink(), nullptr);
    Listener::_useSharedSink = true;
    EXPECT_EQ(first.effectiveSink(), nullptr);
}

TEST_F(ListenerTest, TheChangeIsStoredBetweenItsTwoHooks)
{
    RecordingSink a;
    WatchingListener listener;
    listener.OnVideoFrameSinkChange(&a);
    listener.OnVideoFrameSinkChange(nullptr);
    EXPECT_EQ(listener.seen, (std::vector<WatchingListener::Step>{{"before", &a, nullptr},
                                                                 {"after", nullptr, &a},
                                                                 {"before", nullptr, &a},
                                                                 {"after", nullptr, nullptr}}));
}

TEST_F(ListenerTest, ASinkChangeWaitsForTheDeliveryInProgress)
{
    RecordingSink old;
    Listener delivering, other;
    delivering.OnVideoFrameSinkChange(&old);

    std::promise<void> entered, release;
    std::thread capture([&] {
        delivering.withEffectiveSink([&](qvxmedialib::IVideoFrameSink* sink) {
            entered.set_value();
            release.get_future().wait();
            sink->OnFrame(qvxmedialib::IVideoFrame::CreateFromARGB(std::vector<std::uint8_t>(4, 1).data(), 4, 1, 1,
                                                                   true, 0, 0));
        });
    });
    entered.get_future().wait();

    std::atomic<bool> changed{false};
    std::thread withdraw([&] {
        // The final check that `delivering` has no sink holds only in shared mode, where `other`'s
        // null replaces the sink the delivery is using.
        other.OnVideoFrameSinkChange(nullptr); // replaces the shared sink the delivery uses
        changed = true;
    });
    // The check depends on timing: if the change did not wait, 100 ms is ample time for it to
    // finish and set `changed`.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(changed) << "the sink was replaced while a frame was on its way to it";
    release.set_value();
    capture.join();
    withdraw.join();
    EXPECT_TRUE(changed);
    // The frame reached the old sink once, and only after the change had been held back.
    EXPECT_EQ(old.count(), 1u);
    EXPECT_EQ(delivering.effectiveSink(), nullptr);
}
