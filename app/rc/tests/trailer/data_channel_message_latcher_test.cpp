// Which data-channel messages reach the trailer under the event-playback
// settings, and how often the latching logs.

#include "rc/trailer/data_channel_message_latcher.h"

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "common/logging/ilog_manager.h"
#include "logcapture/log_capture.h"
#include "rc/shortcuts/keyboard_shortcuts.h"
#include "rc/trailer/transformer_latch.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "support/console_messages.h"

namespace rc {
namespace {

using namespace rc::test;
using namespace std::chrono_literals;

// Fixture that wires a DataChannelMessageLatcher to a TransformerLatch it can drain and to a
// manual clock, so each test reads exactly what the latcher passed on and steps time for its log
// throttling by hand.
class LatcherTest : public ::testing::Test {
protected:
    LatcherTest()
    {
        // An empty writable in-memory layer gives the tests' setValue calls somewhere to store
        // settings; nothing is set here, so each test starts from whatever the latcher treats as
        // unset.
        params.addLayer(std::make_unique<common::WritableInMemoryParams>(), 2, false);
        // Trace level is switched on for the custom JSON sink because the log tests below count
        // trace-level lines ("jsonStr=" and the playback-off line).
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
    }

    // Serializes the message, hands the parsed message to the latcher with the fixture's shortcut
    // matcher, then drains the transformer latch, so the result is the batch this one message
    // produced, or nullopt when it latched nothing.
    std::optional<std::string> latch(ConsoleMessage const& message, bool force = false)
    {
        auto const bytes = message.bytes();
        latcher.dataChannelMessageToLatch(read(bytes), force, shortcuts.get());
        // Draining on every call means each check starts from an empty batch, so events from an
        // earlier call never show up in a later expectation.
        return transformerLatch.latchOut();
    }

    // Declared first, so it is built before and destroyed after every member whose logging the
    // tests inspect.
    fixtures::LogCapture log;
    common::Params params;
    TransformerLatch transformerLatch;
    // Time moves only when a test calls advance, which lets the thirty-second log window be
    // stepped to the millisecond.
    std::shared_ptr<common::ManualTaskClock> clock = std::make_shared<common::ManualTaskClock>();
    std::unique_ptr<IKeyboardShortcuts> shortcuts = IKeyboardShortcuts::create();
    // Declared after params, transformerLatch and clock, which it takes in its constructor;
    // members are built in declaration order, so moving it up would hand it objects not yet built.
    DataChannelMessageLatcher latcher{params, transformerLatch, clock};
};

// One row: the settings to apply, the message, whether latching is forced, and the expected batch
// JSON (nullopt when nothing may reach the trailer).
struct SettingsCase {
    const char* name;
    std::map<std::string, std::string> settings;
    ConsoleMessage message;
    bool force;
    std::optional<std::string> batch;
};

// With playback off, by default or explicitly, only a forced message gets through; with it on,
// mouse moves are dropped and keys and characters masked unless their setting is "0", and a
// message without an event object gives no batch.
std::vector<SettingsCase> const settingsCases = {
    {"PlaybackOffByDefault", {}, virtualKey(0, 65), false, std::nullopt},
    {"PlaybackOff", {{"EventPlaybackEnabled", "0"}}, selectMonitor(1), false, std::nullopt},
    {"ForcedWhilePlaybackOff", {}, annotation("mark"), true, R"([{"name":"AnnotateNextFrame","annotation":"mark"}])"},
    {"MouseMovesFilteredByDefault", {{"EventPlaybackEnabled", "1"}}, mouse(0, 0.5f, 0.5f), false, std::nullopt},
    {"MouseMovesKept",
     {{"EventPlaybackEnabled", "1"}, {"EventPlaybackFilterMousemoves", "0"}},
     mouse(0, 0.5f, 0.5f),
     false,
     R"([{"name":"MouseEvent","type":0,"position":{"x":5E-1,"y":5E-1},"delta":0}])"},
    {"KeysMaskedByDefault", {{"EventPlaybackEnabled", "1"}}, virtualKey(0, 65), false,
     R"([{"name":"VirtualKeyEvent","type":0,"key":0}])"},
    {"CharactersMaskedByDefault", {{"EventPlaybackEnabled", "1"}}, character("x"), false,
     R"([{"name":"CharacterEvent","utf8char":""}])"},
    {"KeysUnmasked",
     {{"EventPlaybackEnabled", "1"}, {"EventPlaybackMaskKeys", "0"}},
     virtualKey(0, 65),
     false,
     R"([{"name":"VirtualKeyEvent","type":0,"key":65}])"},
    {"NoEventObject", {{"EventPlaybackEnabled", "1"}}, emptyPayload(ConsoleToApplet::Payload_Pong), false,
     std::nullopt},
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(SettingsCase const& test, std::ostream* out)
{
    *out << test.name;
}

class LatcherSettings : public LatcherTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(LatcherSettings, DecideWhatTheNextFrameCarries)
{
    // Settings are written before latching, so the latcher sees them for this very message.
    for (auto const& [key, value] : GetParam().settings)
        params.setValue(key, value, false);
    EXPECT_EQ(latch(GetParam().message, GetParam().force), GetParam().batch);
}

// The case name becomes the test's suffix, so every name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Trailer, LatcherSettings, ::testing::ValuesIn(settingsCases),
                         [](auto const& info) { return std::string(info.param.name); });

// Settings are read for each message: the identical message flips between dropped and latched as
// playback is toggled.
TEST_F(LatcherTest, ASettingChangedBetweenMessagesAppliesToTheNextOne)
{
    EXPECT_EQ(latch(selectMonitor(1)), std::nullopt);
    params.setValue("EventPlaybackEnabled", "1", false);
    EXPECT_EQ(latch(selectMonitor(1)), R"([{"name":"SelectMonitor","id":1}])");
    params.setValue("EventPlaybackEnabled", "0", false);
    EXPECT_EQ(latch(selectMonitor(1)), std::nullopt);
}

// The first message opens a 30 s window and logs nothing; at exactly 30 s it is still quiet, at 30
// s + 1 ms the next message logs its JSON and opens a new window, so the pong right after is
// silent, and only 31 s later does a pong log its status.
TEST_F(LatcherTest, LogsAboutMessagesAtMostEveryThirtySeconds)
{
    // Drops the lines logged while the fixture was built, so the counts start at zero.
    log.clear();
    params.setValue("EventPlaybackEnabled", "1", false);
    auto jsonLines = [&] { return log.count("RcApplication", "trace", "jsonStr="); };

    latch(selectMonitor(1));
    EXPECT_EQ(jsonLines(), 0u) << "the first 30 s start with the first message";
    clock->advance(30s);
    latch(selectMonitor(2));
    EXPECT_EQ(jsonLines(), 0u);
    clock->advance(1ms);
    latch(selectMonitor(3));
    EXPECT_EQ(jsonLines(), 1u);
    EXPECT_TRUE(log.has("RcApplication", "trace", R"(jsonStr=[{"name":"SelectMonitor","id":3}])"));
    latch(emptyPayload(ConsoleToApplet::Payload_Pong));
    EXPECT_FALSE(log.has("RcApplication", "debug", "Did not serialize event object"));
    clock->advance(31s);
    latch(emptyPayload(ConsoleToApplet::Payload_Pong));
    EXPECT_TRUE(log.has("RcApplication", "debug", "InsStreams: Did not serialize event object, status=3"));
}

// Playback is off by default: repeated unforced messages log the off line only once, and a forced
// message that latches rearms it, so the next unforced one logs it again.
TEST_F(LatcherTest, PlaybackOffIsLoggedOnceUntilAMessageIsLatchedAgain)
{
    auto offLines = [&] { return log.count("RcApplication", "trace", "EVENT_PLAYBACK_ENABLED == false"); };
    latch(selectMonitor(1));
    latch(selectMonitor(1));
    EXPECT_EQ(offLines(), 1u);
    latch(annotation("forced"), true);
    latch(selectMonitor(1));
    EXPECT_EQ(offLines(), 2u);
}

} // namespace
} // namespace rc
