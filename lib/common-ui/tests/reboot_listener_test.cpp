// The power-off listener: each reason a power-off notice carries reaches the
// handler on the main thread as its reboot type; none after the listener goes.
#include "common-ui/reboot_listener.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "osapi/notification_hub.h"
#include "osapi/system_root.h"
#include "ui_test_support.h"

using namespace std::chrono_literals;

namespace {

class RebootListenerTest : public ::testing::Test {
protected:
    // Posts through a hub of its own, separate from the one the listener holds.
    void post(std::uint64_t reason) { osapi::createNotificationHub()->post({osapi::kPowerOffNotice, reason}); }

    fixtures::TempDir root;
    // Members initialise in declaration order, so the root setting and the recorders exist before
    // the listener below is created.
    fixtures::ScopedEnv rootSetting{"HELMORA_ROOT", root.path().string()};
    std::vector<IRebootListener::RebootType> reported;
    const std::thread::id mainThread = std::this_thread::get_id();
    bool calledOffTheMainThread = false;
    std::unique_ptr<IRebootListener> listener = IRebootListener::create([this](IRebootListener::RebootType type) {
        calledOffTheMainThread |= std::this_thread::get_id() != mainThread;
        reported.push_back(type);
    });
};

} // namespace

TEST_F(RebootListenerTest, EachReasonReachesTheHandlerAsItsType)
{
    // 0x100000001 shares its low 32 bits with 1 but must still map to Restart.
    const std::pair<std::uint64_t, IRebootListener::RebootType> cases[] = {
        {1, IRebootListener::Logout},      {2, IRebootListener::Shutdown},     {3, IRebootListener::Sleep},
        {0, IRebootListener::Restart},     {4, IRebootListener::Restart},      {0x726C676F, IRebootListener::Restart},
        {0x100000001, IRebootListener::Restart}, // not 1 in disguise
    };
    std::vector<IRebootListener::RebootType> expected;
    for (auto const& [reason, type] : cases) {
        post(reason);
        expected.push_back(type);
        // Waits after each post, so each reported type lines up with its reason in order.
        ASSERT_TRUE(uitest::runUntil([&] { return reported.size() == expected.size(); })) << reason;
    }
    EXPECT_EQ(reported, expected);
    // Every handler call must come from the main thread, through the listener's relay.
    EXPECT_FALSE(calledOffTheMainThread);
}

TEST_F(RebootListenerTest, OtherNoticesAndNoticesAfterDestructionAreNotReported)
{
    osapi::createNotificationHub()->post({osapi::kScreenLockedNotice});
    post(2);
    ASSERT_TRUE(uitest::runUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported, std::vector{IRebootListener::Shutdown});

    // The expectation below requires that even this already-posted notice is not reported once the
    // listener is gone.
    post(3); // may already be on its way to the main loop
    listener.reset();
    post(1);
    // Gives late notices 300 ms of main loop to show up.
    uitest::runFor(300ms);
    EXPECT_EQ(reported, std::vector{IRebootListener::Shutdown});
}

TEST_F(RebootListenerTest, TheHandlerGetsWhatTheListenerIsTold)
{
    // A direct call reaches the handler at once, without the main loop.
    listener->onPowerOffNotification(IRebootListener::Sleep);
    EXPECT_EQ(reported, std::vector{IRebootListener::Sleep});
}

TEST(RebootTypeName, NamesTheFourTypesAndUnknownForTheRest)
{
    // 7 and -1 are cast into the enum to reach the "Unknown" branch.
    const std::pair<int, std::string> cases[] = {
        {0, "Restart"}, {1, "Logout"}, {2, "Shutdown"}, {3, "Sleep"}, {7, "Unknown"}, {-1, "Unknown"}};
    for (auto const& [type, name] : cases)
        EXPECT_EQ(rebootTypeName(static_cast<IRebootListener::RebootType>(type)), name);
}
