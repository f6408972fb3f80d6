// Locking the screen through the lock-screen library (standins/login) placed
// where the system loads it from, in a system root of the test's own.
#include "privileges/lock_workstation.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "osapi/desktop_session.h"
#include "osapi/notification_hub.h"
#include "osapi/system_root.h"

using namespace std::chrono_literals;

namespace {

// Each test gets its own system root, session file and subscription to screen-locked notices,
// which it counts.
class LockWorkstationTest : public ::testing::Test {
protected:
    LockWorkstationTest()
    {
        std::filesystem::create_directories(sessionFile.parent_path());
        // Counts each screen-locked notice under the mutex and wakes noticed().
        subscription = osapi::createNotificationHub()->subscribe({osapi::kScreenLockedNotice}, [this](auto const&) {
            std::lock_guard lock(mutex);
            ++notices;
            arrived.notify_all();
        });
    }

    void placeLibrary(std::filesystem::path const& library) const
    {
        const auto path = osapi::systemPath(common::util::kLoginFrameworkPath);
        std::filesystem::create_directories(path.parent_path());
        // A symlink at the system path inside the temporary root, so lockWorkstation loads the
        // test's library.
        std::filesystem::create_symlink(library, path);
    }

    void writeSession(std::string const& content) const { fixtures::writeFile(sessionFile, content); }
    osapi::DesktopSessionState session() const { return osapi::createDesktopSession()->state(); }

    bool noticed(int count)
    {
        std::unique_lock lock(mutex);
        // Waits up to 10 s for the count to reach `count` and gives false on timeout.
        return arrived.wait_for(lock, 10s, [&] { return notices >= count; });
    }

    fixtures::TempDir root;
    // Sets the system root for this fixture's life; sessionFile is declared after it, so its path
    // already lies inside the root.
    fixtures::ScopedEnv systemRoot{"HELMORA_ROOT", root.path().string()};
    const std::filesystem::path sessionFile = osapi::systemPath(osapi::kDesktopSessionFile);
    fixtures::LogCapture logs;
    std::mutex mutex;
    std::condition_variable arrived;
    int notices = 0;
    std::unique_ptr<osapi::INotificationHub::Subscription> subscription;
};

} // namespace

TEST_F(LockWorkstationTest, LockingSetsTheSessionLockedAndAnnouncesIt)
{
    ASSERT_TRUE(subscription);
    placeLibrary(LOGIN_LIBRARY_PATH);
    writeSession(R"({"name":"alice","uid":1000,"gid":1000,"locked":false})");

    EXPECT_TRUE(common::util::lockWorkstation());
    EXPECT_TRUE(session().locked);
    EXPECT_EQ(session().consoleUser, (osapi::ConsoleUser{"alice", 1000, 1000}));
    EXPECT_TRUE(noticed(1));

    // Locked already: nothing more to do or to announce.
    EXPECT_TRUE(common::util::lockWorkstation());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(notices, 1);
    }
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(LockWorkstationTest, EachFailureIsAWarningAndFalse)
{
    // No library placed yet, so loading fails first.
    EXPECT_FALSE(common::util::lockWorkstation());
    EXPECT_TRUE(logs.has("lockWorkstation", "warning", "Could not find login framework!"));

    placeLibrary(EMPTY_LIBRARY_PATH);
    EXPECT_FALSE(common::util::lockWorkstation());
    EXPECT_TRUE(logs.has("lockWorkstation", "warning", "Could not find SACLockScreenImmediate!"));

    // create_symlink throws on an existing path, so the link placed above must go before a new
    // one.
    std::filesystem::remove(osapi::systemPath(common::util::kLoginFrameworkPath));
    placeLibrary(LOGIN_LIBRARY_PATH);
    writeSession(R"({"name":"","atLoginWindow":true})"); // nobody to lock
    EXPECT_FALSE(common::util::lockWorkstation());
    EXPECT_TRUE(logs.has("lockWorkstation", "warning", "SACLockScreenImmediate returned with -1"));
    // The failed lock leaves the session unlocked.
    EXPECT_FALSE(session().locked);
}
