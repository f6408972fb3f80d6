// The notification hub with real datagram sockets in a folder of the test's own.
#include "osapi/notification_hub.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unix_socket.h"

using namespace std::chrono_literals;
using osapi::Notice;

namespace {

// What a subscription received, in order.
class Received {
public:
    osapi::INotificationHub::Handler handler()
    {
        return [this](Notice const& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
            arrived_.notify_all();
        };
    }

    // The first `count` notices, once they are there (at most a few seconds).
    std::vector<Notice> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 10s, [&] { return notices_.size() >= count; });
        return notices_;
    }

    std::vector<Notice> all() const
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Notice> notices_;
};

class NotificationHubTest : public ::testing::Test {
protected:
    std::unique_ptr<osapi::INotificationHub> hub() const { return osapi::createNotificationHub({folder}); }

    std::vector<std::filesystem::path> sockets() const
    {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::exists(folder))
            for (auto const& entry : std::filesystem::directory_iterator(folder))
                found.push_back(entry.path());
        return found;
    }

    fixtures::TempDir dir;
    fixtures::ScopedEnv root{"HELMORA_ROOT", dir.path().string()};
    const std::filesystem::path folder = dir / "var" / "tmp" / "notifications";
};

const Notice kLocked{osapi::kScreenLockedNotice};
const Notice kUnlocked{osapi::kScreenUnlockedNotice};

} // namespace

TEST_F(NotificationHubTest, EverySubscriberHearsItsNamesInTheOrderPosted)
{
    Received screen;
    Received power;
    const auto screenSubscription =
        hub()->subscribe({osapi::kScreenLockedNotice, osapi::kScreenUnlockedNotice}, screen.handler());
    const auto powerSubscription = hub()->subscribe({osapi::kPowerNotice}, power.handler());
    ASSERT_TRUE(screenSubscription && powerSubscription);
    EXPECT_EQ(fixtures::fileMode(folder), 01777u);

    // More than a socket queues at once: posting waits for the reader.
    std::vector<Notice> screenNotices;
    std::vector<Notice> powerNotices;
    const auto poster = hub();
    for (std::uint64_t i = 0; i < 40; ++i) {
        const Notice screenNotice = i % 2 ? kUnlocked : kLocked;
        const Notice powerNotice{osapi::kPowerNotice, 0xE0000280, i};
        ASSERT_TRUE(poster->post(screenNotice));
        ASSERT_TRUE(poster->post(powerNotice));
        screenNotices.push_back(screenNotice);
        powerNotices.push_back(powerNotice);
    }
    // A notice of another name reaches neither: the next ones come right after.
    ASSERT_TRUE(poster->post({"other.name", 1, 2}));
    const Notice last{osapi::kPowerNotice, 0xE0000300, 99};
    ASSERT_TRUE(poster->post(kLocked));
    ASSERT_TRUE(poster->post(last));
    screenNotices.push_back(kLocked);
    powerNotices.push_back(last);

    EXPECT_EQ(screen.waitFor(41), screenNotices);
    EXPECT_EQ(power.waitFor(41), powerNotices);
}

TEST_F(NotificationHubTest, AnEndedSubscriptionHearsNothingAndLeavesNoSocket)
{
    Received received;
    auto subscription = hub()->subscribe({osapi::kScreenLockedNotice}, received.handler());
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(hub()->post(kLocked));
    ASSERT_EQ(received.waitFor(1).size(), 1u);

    // Its thread has ended with the destructor: no later call can come.
    subscription.reset();
    EXPECT_TRUE(sockets().empty());
    EXPECT_TRUE(hub()->post(kLocked));
    EXPECT_EQ(received.all().size(), 1u);
}

TEST_F(NotificationHubTest, ASocketNobodyReadsIsRemovedWhenPostedTo)
{
    std::filesystem::create_directories(folder);
    {
        auto stale = fixtures::UnixSocket(::socket(AF_UNIX, SOCK_DGRAM, 0));
        const auto address = fixtures::unixAddress(folder / "n-stale");
        ASSERT_EQ(::bind(stale.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    fixtures::writeFile(folder / "unrelated", "");
    ASSERT_TRUE(hub()->post(kLocked));
    EXPECT_FALSE(std::filesystem::exists(folder / "n-stale"));
    EXPECT_TRUE(std::filesystem::exists(folder / "unrelated"));
}

TEST_F(NotificationHubTest, AHubFolderThatIsNotOursIsNotUsed)
{
    // Nobody has followed anything yet: posting reaches nobody and is fine.
    EXPECT_TRUE(hub()->post(kLocked));
    EXPECT_FALSE(std::filesystem::exists(folder));

    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::create_directory_symlink(dir / "elsewhere", folder);
    Received received;
    EXPECT_FALSE(hub()->subscribe({osapi::kScreenLockedNotice}, received.handler()));
    EXPECT_FALSE(hub()->post(kLocked));

    std::filesystem::remove(folder);
    fixtures::writeFile(folder, "a file");
    EXPECT_FALSE(hub()->subscribe({osapi::kScreenLockedNotice}, received.handler()));
    EXPECT_FALSE(hub()->post(kLocked));
}

TEST_F(NotificationHubTest, NoticesOfOtherUsersCountOnlyFromTheConsoleUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "sending as another user needs root";
    constexpr uid_t kOtherUser = 65534;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    Received received;
    const auto subscription = hub()->subscribe({osapi::kScreenLockedNotice}, received.handler());
    ASSERT_TRUE(subscription);

    // The datagram another user's process sends, built before it forks.
    const auto target = fixtures::unixAddress(sockets().at(0));
    const std::string datagram = R"({"name":"screen.locked","code":0,"argument":7})";
    const auto sendAsOtherUser = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
            const bool sent = ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0
                              && ::sendto(fd, datagram.data(), datagram.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&target), sizeof target)
                                     == static_cast<ssize_t>(datagram.size());
            ::_exit(sent ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    ASSERT_TRUE(sendAsOtherUser());
    ASSERT_TRUE(hub()->post({osapi::kScreenLockedNotice, 0, 1})); // ours, after it
    EXPECT_EQ(received.waitFor(1), (std::vector<Notice>{Notice{osapi::kScreenLockedNotice, 0, 1}}));

    // Now that user is at the console.
    std::filesystem::create_directories(dir / "var" / "run" / "helmora");
    fixtures::writeFile(dir / "var" / "run" / "helmora" / "desktop-session.json",
                        R"({"name":"nobody","uid":65534,"gid":65534})");
    ASSERT_TRUE(sendAsOtherUser());
    EXPECT_EQ(received.waitFor(2).back(), (Notice{osapi::kScreenLockedNotice, 0, 7}));
}

TEST(NotificationHub, APowerQueryIsAnsweredWithItsId)
{
    fixtures::TempDir dir;
    const auto hub = osapi::createNotificationHub({dir / "hub"});
    Received answers;
    const auto subscription = hub->subscribe({osapi::kPowerChangeAllowedNotice}, answers.handler());
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(osapi::allowPowerChange(*hub, 0x1234));
    EXPECT_EQ(answers.waitFor(1), (std::vector<Notice>{Notice{osapi::kPowerChangeAllowedNotice, 0, 0x1234}}));
}
