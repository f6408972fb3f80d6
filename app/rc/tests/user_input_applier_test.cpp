// The input applier over a fake terminal input server: positions, keys,
// messages, switches and the concurrent-control report.

#include "rc/user_input_applier.h"

#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <cmath>

#include <optional>
#include <string>
#include <vector>

#include "logcapture/log_capture.h"
#include "protocol/schema/data_channel_generated.h"
#include "scheduler_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace Console = KinloProtocol::Channels::ConsoleToApplet;
namespace Mouse = KinloProtocol::RemoteControl::MouseEvents;
namespace Keyboard = KinloProtocol::RemoteControl::KeyboardEvents;
using A = CQVXMouseEventArgs;

// A request as the server saw it: "key <action> <key> <char>", "mouse
// <action> <button> <x> <y>", or a switch.
class FakeServer final : public IQVXTerminalInputServer {
public:
    // Holds a reference to the fixture's request list, so that list must outlive the fake; the
    // fixture's destructor makes sure of this by destroying the applier, which owns the fake,
    // first.
    explicit FakeServer(std::vector<std::string>& seen) : seen_(seen) {}
    bool Start() override
    {
        seen_.push_back("start");
        // Tests set this before init() to make start-up fail.
        return startResult;
    }
    bool Stop() override
    {
        seen_.push_back("stop");
        return true;
    }
    QVXRESULT Wait() override { return QVX_OK; }
    void EnableLocalInput(bool enable) override { seen_.push_back(enable ? "local on" : "local off"); }
    void EnableOverrideFunction(bool enable) override { seen_.push_back(enable ? "override on" : "override off"); }
    QVXRESULT GenerateKeyboardEvent(CQVXKeyboardEventArgs const& args) override
    {
        // Every field is written as a decimal number, so a typed 'a' appears as 97 and the
        // expectations built by key() must use the same form.
        seen_.push_back("key " + std::to_string(args.action) + " " + std::to_string(args.key) + " " +
                        std::to_string(args.character));
        // Mouse and keyboard requests share this one result, so a test can refuse both kinds of
        // input with a single assignment.
        return result;
    }
    QVXRESULT GenerateMouseEvent(CQVXMouseEventArgs const& args) override
    {
        seen_.push_back("mouse " + std::to_string(args.action) + " " + std::to_string(args.button) + " " +
                        std::to_string(args.x) + " " + std::to_string(args.y));
        return result;
    }
    QVXRESULT GenerateSpecialEvent(CQVXSpecialEventArgs const&) override
    {
        seen_.push_back("special");
        return QVX_OK;
    }
    void LegacySwapAltCmdKeys(bool swap) override { seen_.push_back(swap ? "swap on" : "swap off"); }
    // Records nothing, so scancode-mode changes never appear in any expectation.
    void SetRawScancodeMode(bool) override {}
    bool ReleaseAllRemotelyPressedButtons() override
    {
        seen_.push_back("release");
        return true;
    }

    bool startResult = true;
    QVXRESULT result = QVX_OK;

private:
    std::vector<std::string>& seen_;
};

// Builds exactly the text GenerateMouseEvent records, so each expectation is a plain comparison of
// strings.
std::string mouse(std::uint32_t action, std::uint32_t button, std::int32_t x, std::int32_t y)
{
    return "mouse " + std::to_string(action) + " " + std::to_string(button) + " " + std::to_string(x) + " " +
           std::to_string(y);
}
// The transport code fills the recorded key slot: key(5, 112, 0) is a press of code 112 with no
// character.
std::string key(std::uint32_t action, std::uint32_t transportCode, std::uint32_t character)
{
    return "key " + std::to_string(action) + " " + std::to_string(transportCode) + " " + std::to_string(character);
}

// Appends each callback in arrival order, so tests can check both how many reports came and in
// what sequence.
class Delegate final : public rc::IUserInputApplierDelegate {
public:
    void onUserInputApplierRequestCtrlAltDel() override { heard.push_back("ctrl-alt-del"); }
    void onCustomerControllingAction(bool controlling) override
    {
        heard.push_back(controlling ? "customer on" : "customer off");
    }
    std::vector<std::string> heard;
};

// One finished data-channel message.
class MessageBuffer {
public:
    // `make` receives the builder and returns the payload's union type and offset; the constructor
    // wraps them in a Message and finishes the buffer.
    template <class Make>
    explicit MessageBuffer(Make make)
    {
        auto const [type, payload] = make(builder_);
        builder_.Finish(Console::CreateMessage(builder_, type, payload));
    }
    // The returned pointer points into builder_, so it is valid only while this MessageBuffer
    // lives. For temporaries such as mouseMessage(...).get(), that means until the end of the full
    // expression that applies it.
    Console::Message const* get() const { return flatbuffers::GetRoot<Console::Message>(builder_.GetBufferPointer()); }

private:
    flatbuffers::FlatBufferBuilder builder_;
};

// Coordinates are on the console's scale, where -1 and 1 are the desktop's edges. Values outside
// that range are still sent. The delta is used only by the wheel type.
MessageBuffer mouseMessage(std::uint8_t type, float x, float y, std::int32_t delta = 0)
{
    // Capturing by reference is fine here because the lambda runs inside the MessageBuffer
    // constructor, while the arguments are still alive.
    return MessageBuffer([&](flatbuffers::FlatBufferBuilder& b) {
        auto const point = Mouse::CreatePoint(b, x, y);
        return std::pair(Console::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent,
                         Mouse::CreateMouseEvent(b, type, point, delta).Union());
    });
}

MessageBuffer characterMessage(std::string const& text)
{
    return MessageBuffer([&](flatbuffers::FlatBufferBuilder& b) {
        // The Direct builder takes a C string, so the text ends at its first NUL byte.
        return std::pair(Console::Payload_KinloProtocol_RemoteControl_KeyboardEvents_CharacterEvent,
                         Keyboard::CreateCharacterEventDirect(b, text.c_str()).Union());
    });
}

class UserInputApplier : public ::testing::Test {
protected:
    UserInputApplier()
    {
        // The raw pointer is kept before ownership moves into the applier, so tests can still
        // change startResult and result afterwards.
        auto fake = std::make_unique<FakeServer>(seen);
        server = fake.get();
        applier.emplace(scheduler->getTaskQueue("UserInput"), std::move(fake));
        applier->setDelegate(&delegate);
    }
    // Destroys the applier first, before the scheduler whose task queue it uses, the list its fake
    // writes to, and the delegate it calls.
    ~UserInputApplier() override { applier.reset(); }

    void start()
    {
        // Clears the start-up requests ("start", "swap off", "override on") so that later
        // expectations hold only what the test itself causes.
        ASSERT_TRUE(applier->init());
        seen.clear();
    }
    // Runs the scheduler's due tasks as time passes, in ticks.
    void pass(std::chrono::milliseconds duration)
    {
        // Time moves in 10 ms ticks and is rounded up to a whole tick. pass(15ms) therefore
        // advances 20 ms, and pass(100ms) advances ten ticks.
        for (auto t = 0ms; t < duration; t += 10ms) {
            fixture.clock->advance(10ms);
            scheduler->runNextTask("", false);
        }
    }

    // Declared first so it is destroyed last, which keeps it capturing logs while the applier
    // shuts down.
    fixtures::LogCapture log;
    SchedulerFixture fixture;
    // The scheduler runs on the fixture's clock, which only pass() advances, so every delay in
    // these tests is simulated time.
    std::shared_ptr<common::TaskScheduler> scheduler = fixture.makeScheduler();
    std::vector<std::string> seen;
    FakeServer* server = nullptr;
    Delegate delegate;
    // Kept in an optional so it can be built after the fake server exists and destroyed explicitly
    // in the fixture's destructor.
    std::optional<rc::UserInputApplier> applier;
};

TEST_F(UserInputApplier, InitStartsTheServerWithTheOverrideOnAndTheExchangeOff)
{
    ASSERT_TRUE(applier->init());
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "swap off", "override on"}));
    EXPECT_TRUE(applier->isRunning());
    EXPECT_TRUE(log.has("UserInputApplier", "info", "initialized"));
    seen.clear();
    // A second init() succeeds without sending the server anything again.
    EXPECT_TRUE(applier->init()); // once only
    EXPECT_TRUE(seen.empty());

    applier->deInit();
    // Buttons held from the remote side are released before the server is stopped.
    EXPECT_EQ(seen, (std::vector<std::string>{"release", "stop"}));
    EXPECT_FALSE(applier->isRunning());
    EXPECT_TRUE(log.has("UserInputApplier", "info", "DeInit succeed!"));
    EXPECT_FALSE(applier->applyMouseMove(1, 1));
}

TEST_F(UserInputApplier, AServerThatDoesNotStartLeavesItUninitialised)
{
    // Set before init(), so the very first Start() fails.
    server->startResult = false;
    EXPECT_FALSE(applier->init());
    EXPECT_TRUE(log.has("UserInputApplier", "error", "initialized - IQVXTerminalInputServer->Start() failed!"));
    seen.clear();
    // Input is refused before it reaches the server; seen was cleared after the failed start, and
    // it stays empty.
    EXPECT_FALSE(applier->applyKeyboardKey('a', 0, true));
    EXPECT_TRUE(seen.empty());
}

TEST_F(UserInputApplier, PositionsSpanTheDesktopOfTheMonitors)
{
    start();
    // Two monitors of different heights: 0..1000 x 0..800 and 1000..1600 x 0..400.
    applier->setScreenRect({{0xFFFFFFFF, {0, 0, 1000, 800}}, {0xFFFFFFFF, {1000, 0, 1600, 400}}});
    // A point of nullopt means that all three events are dropped.
    struct Case {
        const char* what;
        float x, y;
        std::optional<std::pair<std::int32_t, std::int32_t>> point;
    };
    // The desktop's bounding box is 0..1600 x 0..800, and x maps as (x+1)/2·1600. For example,
    // -0.375 maps to 0.3125·1600 = 500 and y 0 maps to 400. The point (1, 0) gives (1600, 400),
    // which is kept because a monitor's far edge counts as inside it. The point (0.5, 0.5) gives
    // (1200, 600), which lies below the 400-high right monitor.
    const Case cases[] = {
        {"top-left corner", -1.f, -1.f, std::pair(0, 0)},
        {"bottom-right corner, outside both monitors", 1.f, 1.f, std::nullopt},
        {"the right monitor's bottom-right corner", 1.f, 0.f, std::pair(1600, 400)},
        {"the middle of the left monitor", -0.375f, 0.f, std::pair(500, 400)},
        {"in the gap under the right monitor", 0.5f, 0.5f, std::nullopt},
        {"not a number", std::nanf(""), 0.f, std::nullopt},
    };
    for (auto const& c : cases) {
        seen.clear();
        // Type 0 becomes action 0 with button 0, type 1 becomes action 1 with button 1, and type
        // 10 becomes action 4. A wheel event at a dropped point is dropped as well.
        for (std::uint8_t type : {0, 1, 10}) // a move, a press, the wheel
            applier->onDataChannelMessage(mouseMessage(type, c.x, c.y, -120).get());
        if (c.point) {
            auto const [x, y] = *c.point;
            // A wheel delta of -120 becomes one step recorded as y = 1 with x = 0; the wheel
            // carries no position.
            EXPECT_EQ(seen, (std::vector<std::string>{mouse(0, 0, x, y), mouse(1, 1, x, y), mouse(4, 0, 0, 1)}))
                << c.what;
        } else {
            EXPECT_TRUE(seen.empty()) << c.what;
        }
    }

    // One monitor: nothing is dropped, the far edge lies one past the last pixel.
    applier->setScreenRect({{0xFFFFFFFF, {0, 0, 640, 480}}});
    seen.clear();
    // With one monitor no point is dropped. (1, 1) maps to (640, 480), one past the last pixel,
    // and (3, -3) maps to ((3+1)/2·640, (-3+1)/2·480) = (1280, -480).
    applier->onDataChannelMessage(mouseMessage(0, 1.f, 1.f).get());
    applier->onDataChannelMessage(mouseMessage(0, 3.f, -3.f).get());
    EXPECT_EQ(seen, (std::vector<std::string>{mouse(0, 0, 640, 480), mouse(0, 0, 1280, -480)}));
}

TEST_F(UserInputApplier, MouseMessagesByType)
{
    start();
    applier->setScreenRect({{0xFFFFFFFF, {0, 0, 200, 100}}});
    struct Case {
        std::uint8_t type;
        std::int32_t delta;
        std::vector<std::string> requests;
    };
    // On the 200x100 screen, (0, 0) maps to (100, 50). Types 1/2, 4/5 and 7/8 press and release
    // buttons 1, 2 and 4. Type 10 with delta 3 gives -1, so the wheel's sign is flipped and any
    // size becomes one step, while a delta of 0 sends nothing. Types 3, 6, 9 and 11 send nothing.
    const Case cases[] = {
        {0, 0, {mouse(0, 0, 100, 50)}},     {1, 0, {mouse(1, 1, 100, 50)}},    {2, 0, {mouse(2, 1, 100, 50)}},
        {4, 0, {mouse(1, 2, 100, 50)}},     {5, 0, {mouse(2, 2, 100, 50)}},    {7, 0, {mouse(1, 4, 100, 50)}},
        {8, 0, {mouse(2, 4, 100, 50)}},     {10, -120, {mouse(4, 0, 0, 1)}},   {10, 3, {mouse(4, 0, 0, -1)}},
        {10, 0, {}},                        {3, 0, {}},                        {6, 0, {}},
        {9, 0, {}},                         {11, 0, {}},
    };
    for (auto const& c : cases) {
        seen.clear();
        applier->onDataChannelMessage(mouseMessage(c.type, 0.f, 0.f, c.delta).get());
        EXPECT_EQ(seen, c.requests) << int(c.type) << " delta " << c.delta;
    }
}

TEST_F(UserInputApplier, KeysCharactersAndTheKeypad)
{
    start();
    // The keypad's 7 is a character until Num Lock, which is sent itself too.
    applier->applyKeyboardKey(0, 60, true);
    applier->applyKeyboardKey(0, 112, true);
    applier->applyKeyboardKey(0, 112, false); // releases do not switch
    applier->applyKeyboardKey(0, 60, true);
    applier->applyKeyboardKey(0, 112, true);
    // With Num Lock toggled back, keypad code 110 goes out as the character '.' instead of its
    // code.
    applier->applyKeyboardKey(0, 110, false);
    EXPECT_EQ(seen, (std::vector<std::string>{key(5, 0, '7'), key(5, 112, 0), key(4, 112, 0), key(5, 60, 0),
                                              key(5, 112, 0), key(4, 0, '.')}));

    // A character message types its first character, pressed and released.
    seen.clear();
    applier->onDataChannelMessage(characterMessage("\xC3\xA9x").get());
    // These bytes decode to no character, so nothing at all is sent for this message.
    applier->onDataChannelMessage(characterMessage("\xFF").get()); // no character at all
    EXPECT_EQ(seen, (std::vector<std::string>{key(5, 0, 0xE9), key(4, 0, 0xE9)}));

    // A virtual key is a transport code, down for type 0; a native packet goes as it is.
    seen.clear();
    // Type 1 is not 0, so key 65 goes out as a release (action 4) of transport code 65.
    MessageBuffer const virtualKey([](flatbuffers::FlatBufferBuilder& b) {
        return std::pair(Console::Payload_KinloProtocol_RemoteControl_KeyboardEvents_VirtualKeyEvent,
                         Keyboard::CreateVirtualKeyEvent(b, 1, static_cast<Keyboard::VirtualKey>(65)).Union());
    });
    // The native event's first two fields appear unchanged as the recorded action and key.
    MessageBuffer const native([](flatbuffers::FlatBufferBuilder& b) {
        return std::pair(Console::Payload_KinloProtocol_RemoteControl_KeyboardEvents_NativeKeyHookEvent,
                         Keyboard::CreateNativeKeyHookEvent(b, 0x20003, 99, 0, 0).Union());
    });
    applier->onDataChannelMessage(virtualKey.get());
    applier->onDataChannelMessage(native.get());
    EXPECT_EQ(seen, (std::vector<std::string>{key(4, 65, 0), key(0x20003, 99, 0)}));

    // Paste is Control+V.
    seen.clear();
    EXPECT_TRUE(applier->applyPasteEvent());
    // Code 98 is pressed before 85 and released after it, so the modifier stays held around the
    // letter.
    EXPECT_EQ(seen, (std::vector<std::string>{key(5, 98, 0), key(5, 85, 0), key(4, 85, 0), key(4, 98, 0)}));
}

TEST_F(UserInputApplier, OtherMessagesAreIgnoredOrReported)
{
    start();
    MessageBuffer const first([](flatbuffers::FlatBufferBuilder& b) {
        return std::pair(Console::Payload_FirstConsoleCommand, Console::CreateFirstConsoleCommand(b).Union());
    });
    MessageBuffer const pong([](flatbuffers::FlatBufferBuilder& b) {
        return std::pair(Console::Payload_Pong, Console::CreatePong(b).Union());
    });
    // A null message is ignored without any log entry.
    applier->onDataChannelMessage(nullptr);
    applier->onDataChannelMessage(first.get());
    // Checked here so that the warning found below can only come from the Pong message.
    EXPECT_FALSE(log.has("UserInputApplier", "warning", "Unhandled datachannel message!!!"));
    applier->onDataChannelMessage(pong.get());
    EXPECT_TRUE(log.has("UserInputApplier", "warning", "Unhandled datachannel message!!!"));
    EXPECT_TRUE(seen.empty());
}

TEST_F(UserInputApplier, AButtonAtTheLastPositionUsesTheLastSuccessfulMove)
{
    start();
    // The largest int32 value, passed as a coordinate, stands for the last stored position.
    constexpr std::int32_t kLast = 2147483647;
    applier->applyMouseMove(30, 40);
    server->result = QVX_E_TIS_LOCAL_INPUT; // refused: not taken as the last position
    // This refused move still reaches the server, but it is not stored. The left press that
    // follows therefore lands at (30, 40), not (50, 60).
    applier->applyMouseMove(50, 60);
    server->result = QVX_OK;
    applier->applyMouseKey(rc::IUserInputApplier::Left, true, kLast, kLast);
    // Each coordinate is replaced separately: x 5 is kept and y takes the stored 40.
    applier->applyMouseKey(rc::IUserInputApplier::Right, false, 5, kLast);
    // A button value outside the known ones is sent as button 0.
    applier->applyMouseKey(static_cast<rc::IUserInputApplier::MouseButton>(3), true, 5, 6);
    EXPECT_EQ(seen, (std::vector<std::string>{mouse(0, 0, 30, 40), mouse(0, 0, 50, 60), mouse(1, 1, 30, 40),
                                              mouse(2, 2, 5, 40), mouse(1, 0, 5, 6)}));
}

TEST_F(UserInputApplier, FailuresAreLoggedAndRefusalsByLocalInputOnlyWhenNotTolerated)
{
    start();
    server->result = QVX_E_TIS_NOT_RUNNING;
    EXPECT_FALSE(applier->applyMouseMove(1, 2));
    EXPECT_FALSE(applier->applyMouseKey(rc::IUserInputApplier::Middle, false, 3, 4));
    EXPECT_FALSE(applier->applyMouseWheel(-1));
    EXPECT_FALSE(applier->applyKeyboardKey('a', 0, true));
    // Mouse failures are logged as errors and keyboard failures as warnings, each with the result
    // code in unsigned decimal.
    EXPECT_TRUE(log.has("UserInputApplier", "error", "ApplyMouseMove failed: posX = 1, posY = 2, QVXERROR = 2214526979"));
    EXPECT_TRUE(log.has("UserInputApplier", "error",
                        "ApplyMouseKey failed: button = Middle, pressDown = false, posX = 3, posY = 4, QVXERROR = 2214526979"));
    EXPECT_TRUE(log.has("UserInputApplier", "error", "ApplyMouseWheel failed: delta = -1, QVXERROR = 2214526979"));
    EXPECT_TRUE(log.has("UserInputApplier", "warning",
                        "ApplyKeyboardKey failed: action = 5, key = 0, character = 97, modifier = 0, QVXERROR = 2214526979"));

    server->result = QVX_E_TIS_LOCAL_INPUT;
    // A refusal by local input counts as success while the override is on.
    EXPECT_TRUE(applier->applyMouseMove(1, 2)); // tolerated: the override is on
    ASSERT_TRUE(applier->ignoreUserInputApplyWhenLocalUserIsActive(false));
    // Simulated time passes before the new setting is relied upon.
    pass(100ms);
    EXPECT_FALSE(applier->applyMouseMove(1, 2));
    EXPECT_FALSE(applier->applyKeyboardKey('a', 0, true));
}

TEST_F(UserInputApplier, TheCustomerTakingControlIsReportedOncePerEpisode)
{
    start();
    server->result = QVX_E_TIS_LOCAL_INPUT;
    // Refused input every 15 ms for half a second: one start.
    for (int i = 0; i < 33; ++i) {
        EXPECT_TRUE(applier->applyMouseMove(i, i));
        pass(15ms);
    }
    EXPECT_EQ(delegate.heard, (std::vector<std::string>{"customer on"}));
    // Input is accepted again: the end, once, after the first quiet check.
    server->result = QVX_OK;
    // One accepted move, followed by a quiet check within 100 ms, ends the episode and produces
    // one report.
    applier->applyMouseMove(0, 0);
    pass(100ms);
    EXPECT_EQ(delegate.heard, (std::vector<std::string>{"customer on", "customer off"}));
    EXPECT_TRUE(log.has("UserInputApplier", "info", "Agent and customer concurrent control started"));
    EXPECT_TRUE(log.has("UserInputApplier", "info", "Agent and customer concurrent control ended"));
    // A second episode.
    server->result = QVX_E_TIS_LOCAL_INPUT;
    // A single refused key press is enough for a whole episode: both its start and its end are
    // reported within 100 ms.
    applier->applyKeyboardKey('a', 0, true);
    pass(100ms);
    EXPECT_EQ(delegate.heard,
              (std::vector<std::string>{"customer on", "customer off", "customer on", "customer off"}));
}

TEST_F(UserInputApplier, PausesNestAndStopInput)
{
    start();
    // Pauses are counted, and only the first one enables local input.
    applier->pause();
    applier->pause();
    EXPECT_TRUE(applier->isRcPaused());
    EXPECT_EQ(seen, (std::vector<std::string>{"local on"})); // only before the first pause took effect
    EXPECT_FALSE(applier->applyMouseMove(1, 1));
    applier->resume(false);
    EXPECT_TRUE(applier->isRcPaused());
    applier->resume(false);
    EXPECT_FALSE(applier->isRcPaused());
    EXPECT_TRUE(applier->applyMouseMove(1, 1));

    applier->pause();
    applier->pause();
    // Passing true ends every pending pause at once, while false undoes just one.
    applier->resume(true);
    EXPECT_FALSE(applier->isRcPaused());
    applier->resume(false); // more resumes than pauses change nothing
    EXPECT_FALSE(applier->isRcPaused());
}

TEST_F(UserInputApplier, TheLocalInputSettingIsKeptAndRestored)
{
    // Before init() the setting is only stored; init() sends "local off" right after "start".
    applier->enableLocalInput(false, true); // before init: only kept
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(applier->init());
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "local off", "swap off", "override on"}));
    seen.clear();
    applier->deInit();
    // deInit() turns local input back on after releasing buttons and before stopping the server.
    EXPECT_EQ(seen, (std::vector<std::string>{"release", "local on", "stop"}));
}

TEST_F(UserInputApplier, CtrlAltDelGoesToTheDelegate)
{
    start();
    // The request goes only to the delegate; the server receives nothing.
    EXPECT_TRUE(applier->applyCtrlAltDel());
    EXPECT_EQ(delegate.heard, (std::vector<std::string>{"ctrl-alt-del"}));
    EXPECT_TRUE(seen.empty());
    applier->setDelegate(nullptr);
    // Without a delegate the request fails.
    EXPECT_FALSE(applier->applyCtrlAltDel());
}

TEST(UserInputApplierWithoutServer, AcceptsInputThatGoesNowhere)
{
    SchedulerFixture fixture;
    auto const scheduler = fixture.makeScheduler();
    // A null server is allowed: input is still refused until init(), and after that every call
    // succeeds without going anywhere.
    rc::UserInputApplier applier(scheduler->getTaskQueue("UserInput"), nullptr);
    EXPECT_FALSE(applier.applyMouseMove(1, 1)); // not initialised
    ASSERT_TRUE(applier.init());
    EXPECT_TRUE(applier.isRunning());
    EXPECT_TRUE(applier.applyMouseMove(1, 1));
    EXPECT_TRUE(applier.applyKeyboardKey('a', 0, true));
    EXPECT_TRUE(applier.releaseAllPressedButtons());
    EXPECT_TRUE(applier.setAgentInputLogging(true));
}

} // namespace
