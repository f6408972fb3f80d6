// The input applier with the real terminal input server on an X server of
// the test's own: where the technician's input lands, what a test client
// receives, typing into a Qt line edit, and the customer taking over.

#include "rc/user_input_applier.h"

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <atomic>
#include <thread>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "input/runtime/init.h"
#include "input/runtime/logger.h"
#include "osapi/own_input_events.h"
#include "protocol/schema/data_channel_generated.h"
#include "scheduler_fixture.h"
#include "xvfb/input_recorder.h"
#include "xvfb/line_edit.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

namespace {

using namespace std::chrono_literals;
namespace Console = KinloProtocol::Channels::ConsoleToApplet;
namespace Mouse = KinloProtocol::RemoteControl::MouseEvents;
using fixtures::InputRecorder;
using Pointer = InputRecorder::Pointer;
using PointerKind = Pointer::Kind;
using Clock = std::chrono::steady_clock;

// The buttons held, as X's event state has them.
constexpr unsigned kButton1 = 1u << 8, kButton4 = 1u << 11;

// The input runtime, started once per process as the program does.
void startTheInputRuntime()
{
    static bool const started = QVXInit(L"Test", L"Test", L"Test", 1, 0, 0, 0, false);
    (void)started;
}

class Delegate final : public rc::IUserInputApplierDelegate {
public:
    void onUserInputApplierRequestCtrlAltDel() override {}
    void onCustomerControllingAction(bool controlling) override { heard.push_back(controlling); }
    std::vector<bool> heard;
};

class ApplierOnX : public ::testing::Test {
protected:
    ApplierOnX()
    {
        startTheInputRuntime();
        applier.emplace(scheduler->getTaskQueue("UserInput"), IQVXTerminalInputServer::ForDisplay(xvfb.display()));
        applier->setDelegate(&delegate);
        EXPECT_TRUE(applier->init());
        applier->setScreenRect({{0xFFFFFFFF, {0, 0, 640, 480}}});
    }
    ~ApplierOnX() override { applier.reset(); }

    // A mouse message from the console at (x, y), -1 to 1.
    void message(std::uint8_t type, float x, float y, std::int32_t delta = 0)
    {
        flatbuffers::FlatBufferBuilder builder;
        auto const point = Mouse::CreatePoint(builder, x, y);
        builder.Finish(Console::CreateMessage(builder, Console::Payload_KinloProtocol_RemoteControl_MouseEvents_MouseEvent,
                                              Mouse::CreateMouseEvent(builder, type, point, delta).Union()));
        applier->onDataChannelMessage(flatbuffers::GetRoot<Console::Message>(builder.GetBufferPointer()));
    }
    bool pointerAt(int x, int y)
    {
        return fixtures::eventually([&] { return client.pointerPosition() == std::pair(x, y); });
    }
    // Runs the main loop's tasks for `duration`.
    void runFor(std::chrono::milliseconds duration)
    {
        auto const until = Clock::now() + duration;
        scheduler->runTasksUntil([&] { return Clock::now() < until; });
    }

    fixtures::PrivateXvfb xvfb{640, 480};
    fixtures::XClient client{xvfb.display()};
    // The process's application object, before the scheduler would make a
    // windowless one.
    fixtures::ScopedEnv display{"DISPLAY", xvfb.display()};
    fixtures::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
    int argc = 1;
    char name[8] = "rc";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    SchedulerFixture fixture;
    std::shared_ptr<common::TaskScheduler> scheduler = fixture.makeRealTimeScheduler();
    Delegate delegate;
    std::optional<rc::UserInputApplier> applier;
};

TEST_F(ApplierOnX, TheConsolesCornersAreTheDesktopsWithTheFarOneOnTheScreen)
{
    message(0, -1.f, -1.f);
    EXPECT_TRUE(pointerAt(0, 0));
    message(0, 1.f, 1.f); // (640, 480) lies one past the last pixel
    EXPECT_TRUE(pointerAt(639, 479));
    message(0, 0.f, 0.f);
    EXPECT_TRUE(pointerAt(320, 240));
}

TEST_F(ApplierOnX, AnEventBetweenTwoMonitorsIsDropped)
{
    // A tall monitor on the left, a short one on the right.
    applier->setScreenRect({{0xFFFFFFFF, {0, 0, 320, 480}}, {0xFFFFFFFF, {320, 0, 640, 240}}});
    message(0, -0.5f, -0.5f);
    ASSERT_TRUE(pointerAt(160, 120));
    InputRecorder recorder(xvfb.display());
    for (std::uint8_t type : {0, 1, 2, 10}) // a move, a press, a release, the wheel
        message(type, 0.5f, 0.5f, -120);    // (480, 360): under the short monitor
    message(0, -0.5f, 0.f);                 // then a point on a monitor
    ASSERT_TRUE(pointerAt(160, 240));
    EXPECT_EQ(recorder.pointer(), (std::vector<Pointer>{{PointerKind::Motion, 0, 160, 240, 0}}));
}

TEST_F(ApplierOnX, ButtonsADragAndTheWheelReachTheServer)
{
    InputRecorder recorder(xvfb.display());
    message(1, -0.5f, -0.5f); // press at (160, 120)
    message(0, 0.f, 0.f);     // drag to (320, 240)
    message(2, 0.f, 0.f);     // release there
    message(10, 0.f, 0.f, -120);
    std::vector<Pointer> expected = {
        {PointerKind::Motion, 0, 160, 120, 0},
        {PointerKind::Press, 1, 160, 120, 0},
        {PointerKind::Motion, 0, 320, 240, kButton1},
        {PointerKind::Release, 1, 320, 240, kButton1},
    };
    for (int click = 0; click < 3; ++click) {
        expected.push_back({PointerKind::Press, 4, 320, 240, 0});
        expected.push_back({PointerKind::Release, 4, 320, 240, kButton4});
    }
    ASSERT_TRUE(fixtures::eventually([&] { return recorder.pointer().size() >= expected.size(); }));
    EXPECT_EQ(recorder.pointer(), expected);
}

TEST_F(ApplierOnX, ClicksInPlaceCountUpAndAFivePixelMoveStartsAgain)
{
    osapi::OwnInputEvents::instance().clear();
    auto const click = [&](std::int32_t x) {
        applier->applyMouseKey(rc::IUserInputApplier::Left, true, x, 100);
        applier->applyMouseKey(rc::IUserInputApplier::Left, false, x, 100);
    };
    click(100);
    click(100);
    applier->applyMouseMove(105, 100);
    click(105);
    std::vector<std::uint32_t> states;
    ASSERT_TRUE(fixtures::eventually([&] {
        states.clear();
        for (auto const& event : osapi::OwnInputEvents::instance().events())
            if (event.kind == osapi::OwnInputEvent::Kind::Button)
                states.push_back(event.clickState);
        return states.size() >= 6;
    }));
    EXPECT_EQ(states, (std::vector<std::uint32_t>{1, 1, 2, 2, 1, 1}));
}

TEST_F(ApplierOnX, AfterDeInitNoButtonOrKeyTheTechnicianHeldIsDown)
{
    ASSERT_TRUE(applier->applyMouseKey(rc::IUserInputApplier::Left, true, 50, 50));
    ASSERT_TRUE(applier->applyKeyboardKey(0, 80, true)); // left Shift
    ASSERT_TRUE(fixtures::eventually([&] { return client.pointerButtons() != 0 && !client.keysDown().empty(); }));
    applier->deInit();
    EXPECT_TRUE(fixtures::eventually([&] { return client.pointerButtons() == 0 && client.keysDown().empty(); }));
}

TEST_F(ApplierOnX, TheCustomerMovingThePointerIsReportedAsTakingControlOnce)
{
    std::thread customer([&] {
        fixtures::XClient mover(xvfb.display());
        auto const start = Clock::now();
        int x = 100;
        for (auto next = start; next - start <= 650ms; next += 10ms) {
            std::this_thread::sleep_until(next);
            mover.fakeMotion(x++, 400);
        }
    });
    // The technician moves on meanwhile, refused while the customer has precedence.
    auto const deadline = Clock::now() + 10s;
    int step = 0;
    while (Clock::now() < deadline && delegate.heard.size() < 2) {
        EXPECT_TRUE(applier->applyMouseMove(300 + step % 50, 100));
        ++step;
        runFor(20ms);
    }
    customer.join();
    runFor(200ms);
    EXPECT_EQ(delegate.heard, (std::vector<bool>{true, false}));
}

// Typing into a focused line edit on the same server.
class ApplierTypingOnX : public ApplierOnX {
protected:
    void key(std::uint32_t transportCode)
    {
        applier->applyKeyboardKey(0, transportCode, true);
        applier->applyKeyboardKey(0, transportCode, false);
    }
    void character(std::uint32_t character)
    {
        applier->applyKeyboardKey(character, 0, true);
        applier->applyKeyboardKey(character, 0, false);
    }

    fixtures::FocusedLineEdit edit{client};
};

TEST_F(ApplierTypingOnX, NumLockTurnsTheKeypadsDigitsIntoItsKeys)
{
    ASSERT_TRUE(edit.focused());
    character('b');
    key(60); // keypad 7: the character 7
    ASSERT_EQ(edit.waitForText(QStringLiteral("b7")), "b7");
    key(112); // Num Lock: keypad keys from now on
    key(60);  // keypad 7: Home
    character('a');
    ASSERT_EQ(edit.waitForText(QStringLiteral("ab7")), "ab7");
    key(112); // characters again
    key(62);  // keypad 9
    EXPECT_EQ(edit.waitForText(QStringLiteral("a9b7")), "a9b7");
}

TEST_F(ApplierTypingOnX, PasteTypesTheClipboardsText)
{
    ASSERT_TRUE(edit.focused());
    QApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
    EXPECT_TRUE(applier->applyPasteEvent());
    EXPECT_EQ(edit.waitForText(QStringLiteral("from the clipboard")), "from the clipboard");
}

} // namespace
