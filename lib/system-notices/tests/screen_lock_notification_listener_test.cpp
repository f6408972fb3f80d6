// The screen-lock listener between the notification hub and a recording
// interprocess controller, on a Qt main loop of the test's own.
#include "system-notices/screen_lock_notification_listener.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "notices_fixture.h"
#include "osapi/system_root.h"
#include "privileges/lock_workstation.h"

using common::ApplicationType;
using common::SessionChangeEvent;
using notices_test::runMainLoopUntil;

namespace {

// Keeps what was sent, as (target, lock event).
class RecordingController final : public interprocess::IIpcController {
public:
    // One recorded send: the target and the lock event decoded from the message. The defaulted
    // equality lets tests compare whole vectors.
    struct Sent {
        ApplicationType target;
        SessionChangeEvent event;
        bool operator==(Sent const&) const = default;
    };

    // Only send matters here; the other operations do nothing.
    void startServer() override {}
    // The JSON is decoded back into an IpcMessage, which must hold a ScreenLockEvent. ASSERT_TRUE
    // in a void function fails the test and returns without recording.
    void send(ApplicationType const& to, std::string const& json) override
    {
        const auto envelope = interprocess::ipcmessages::IpcMessage::FromString(json);
        const auto* message = envelope.get<interprocess::ipcmessages::ScreenLockEvent>();
        ASSERT_TRUE(message) << json;
        sent.push_back({to, message->lockEvent});
    }
    void connectToService(std::string const&) override {}
    void disconnectApplication(ApplicationType const&) override {}
    void disconnectAndStop() override {}

    std::vector<Sent> sent;
};

class ScreenLockListenerTest : public ::testing::Test {
protected:
    // The listener holds the controller by reference. A listener made in a test body is destroyed
    // before the fixture's controller.
    std::unique_ptr<common::IScreenLockNotificationListener> listen(ApplicationType target = ApplicationType::Attended)
    {
        return common::IScreenLockNotificationListener::create(
            target, controller, common::ILogger::create("ScreenLockNotificationListener"));
    }

    std::vector<SessionChangeEvent> events() const
    {
        std::vector<SessionChangeEvent> events;
        for (auto const& sent : controller.sent)
            events.push_back(sent.event);
        return events;
    }

    // Runs the main loop until at least `count` sends were recorded. It returns false on the
    // time-out instead of failing the test.
    bool sentCount(std::size_t count)
    {
        return runMainLoopUntil([&] { return controller.sent.size() >= count; });
    }

    // `system` is initialised first, so the root and the session file's folder exist before any
    // listener reads them.
    notices_test::SystemRoot system;
    RecordingController controller;
};

constexpr auto Lock = SessionChangeEvent::ScreenLock;
constexpr auto Unlock = SessionChangeEvent::ScreenUnlock;

} // namespace

// Each case writes a session and makes a new listener. The single expected send shows the state
// was read and sent synchronously.
TEST_F(ScreenLockListenerTest, TheCurrentStateIsSentAtOnce)
{
    struct Case {
        const char* session;
        SessionChangeEvent expected;
    };
    // An empty name, the login window and uid 0 all give Lock. Without a `locked` field, a user
    // session gives Unlock.
    const Case cases[] = {
        {R"({"name":""})", Lock},                                                     // nobody at the console
        {R"({"name":"alice","uid":1000,"gid":1000,"atLoginWindow":true})", Lock},     // the login window
        {R"({"name":"root","uid":0,"gid":0})", Lock},                                 // root counts as nobody
        {R"({"name":"alice","uid":1000,"gid":1000,"locked":true})", Lock},
        {R"({"name":"alice","uid":1000,"gid":1000,"locked":false})", Unlock},
        {R"({"name":"alice","uid":1000,"gid":1000})", Unlock},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.session);
        // Cleared for each case, because every listener's initial send goes to the same
        // controller.
        controller.sent.clear();
        system.writeSession(c.session);
        const auto listener = listen(ApplicationType::CustomerAttendedApp);
        // Sent from the constructor, before the main loop runs.
        EXPECT_EQ(controller.sent, (std::vector<RecordingController::Sent>{{ApplicationType::CustomerAttendedApp,
                                                                            c.expected}}));
    }
}

TEST_F(ScreenLockListenerTest, EachNoticeIsSentInOrderOnTheMainThreadAndNothingAfterDestruction)
{
    // An unlocked session makes the initial send Unlock, the first of the five events expected
    // below.
    system.writeSession(R"({"name":"alice","uid":1000,"gid":1000})");
    auto listener = listen();
    for (const char* name : {osapi::kScreenLockedNotice, osapi::kScreenUnlockedNotice, osapi::kScreenLockedNotice,
                             osapi::kScreenUnlockedNotice})
        system.post({name});
    // This power notice must not reach the listener. Five sends is 1 initial plus 4 lock notices,
    // and the exact list below shows it added nothing.
    system.post({osapi::kPowerNotice, 0xE0000280, 1}); // not the listener's

    ASSERT_TRUE(sentCount(5));
    EXPECT_EQ(events(), (std::vector<SessionChangeEvent>{Unlock, Lock, Unlock, Lock, Unlock}));
    for (auto const& sent : controller.sent)
        EXPECT_EQ(sent.target, ApplicationType::Attended);

    // Notices that arrive but are not handled yet when it goes are dropped.
    system.post({osapi::kScreenLockedNotice});
    system.post({osapi::kScreenUnlockedNotice});
    listener.reset();
    system.post({osapi::kScreenLockedNotice});
    notices_test::runMainLoopBriefly();
    // Still the five sends from before: none of the three late notices was sent.
    EXPECT_EQ(controller.sent.size(), 5u);
}

TEST_F(ScreenLockListenerTest, ALockRequestEndsAsAScreenLockEventAtTheService)
{
    // Links the login library into the test's system root for lockWorkstation. create_symlink
    // throws if the link already exists.
    const auto library = osapi::systemPath(common::util::kLoginFrameworkPath);
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::create_symlink(LOGIN_LIBRARY_PATH, library);
    system.writeSession(R"({"name":"alice","uid":1000,"gid":1000,"locked":false})");
    const auto listener = listen();

    ASSERT_TRUE(common::util::lockWorkstation());
    // Two sends: the initial Unlock, then Lock from the notice the lock request produces.
    ASSERT_TRUE(sentCount(2));
    EXPECT_EQ(events(), (std::vector<SessionChangeEvent>{Unlock, Lock}));
}

TEST_F(ScreenLockListenerTest, WithoutTheHubTheInitialStateIsStillSent)
{
    // The hub folder's place is taken by a file.
    const auto hubFolder = osapi::systemPath(osapi::kNotificationHubFolder);
    std::filesystem::create_directories(hubFolder.parent_path());
    fixtures::writeFile(hubFolder, "");
    system.writeSession(R"({"name":"alice","uid":1000,"gid":1000,"locked":true})");
    // The subscription fails, yet the constructor still sends the initial Lock. It is checked at
    // once, without running the main loop.
    const auto listener = listen();
    EXPECT_EQ(events(), std::vector<SessionChangeEvent>{Lock});
}
