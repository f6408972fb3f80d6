/*
 * Tests the launch-origin helpers. startedByLaunchdAsRoot is a pure decision over a LaunchFacts
 * value, and pidFileProcessId parses a pid file's text. lockHolderProcessId and
 * rootJobRunnerProcessId trust a pid file only while some process holds a lock on it. PidFileTest
 * points the system root at a temporary directory, so the job runner's lock file lands inside it.
 * Its holdLock forks a child that takes an exclusive flock and keeps it until release closes a
 * pipe.
 */
#include "osapi/launch_origin.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(LaunchOrigin, RootWhoseParentIsTheFirstProcessOrTheLiveJobRunner)
{
    struct Case {
        const char* name;
        osapi::LaunchFacts facts;
        bool expected;
    };
    // As the case names show, the three facts are user id, parent process id and job-runner
    // process id. Only user 0 counts, and only when its parent is 1 or equals a runner id that is
    // not 0.
    const Case cases[] = {
        {"root under the first process", {0, 1, 0}, true},
        {"root under the job runner", {0, 4242, 4242}, true},
        {"root under the first process while a runner runs", {0, 1, 4242}, true},
        {"root from a shell", {0, 777, 4242}, false},
        {"root from a shell, no runner", {0, 777, 0}, false},
        // An orphan's parent reads 0, as does "no runner".
        {"root without a parent", {0, 0, 0}, false},
        {"a user under the first process", {1000, 1, 0}, false},
        {"a user under the job runner", {1000, 4242, 4242}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(osapi::startedByLaunchdAsRoot(c.facts), c.expected);
    }
}

TEST(LaunchOrigin, ThisTestWasNotStartedByTheServiceManager)
{
    // Its parent is the test driver, not the first process or a runner.
    ASSERT_NE(::getppid(), 1);
    // systemLaunchOrigin gathers the live facts, and with the test driver as parent the answer
    // must be false even when the test runs as root.
    EXPECT_FALSE(osapi::systemLaunchOrigin().startedByLaunchdAsRoot());
}

TEST(LaunchOrigin, APidFileNamesAProcessOnlyByAFirstLineOfDigits)
{
    struct Case {
        std::string_view text;
        pid_t expected;
    };
    // Only a first line made wholly of digits counts, optionally ended by \r\n or \n, with leading
    // zeros allowed ("0099" gives 99). A sign, a space, any other character, a NUL, an empty first
    // line, the value 0 or a number too big all give 0.
    const Case cases[] = {
        {"4242\n", 4242}, {"4242", 4242}, {"4242\r\n", 4242}, {"0099\n", 99}, {"7\nrest", 7},
        {"", 0}, {"\n42", 0}, {"0", 0}, {"-5", 0}, {"+5", 0}, {" 5", 0}, {"5 ", 0}, {"12x", 0},
        {"99999999999999999999", 0}, {std::string_view("5\0", 2), 0},
    };
    for (auto const& c : cases)
        EXPECT_EQ(osapi::pidFileProcessId(c.text), c.expected) << ::testing::PrintToString(std::string(c.text));
}

class PidFileTest : public ::testing::Test {
protected:
    // Releasing in the destructor means a failing test never leaves the locking child blocked on
    // its pipe.
    ~PidFileTest() override { release(); }

    // A child that writes `content` to `file` and holds its lock until released.
    void holdLock(fs::path const& file, std::string const& content)
    {
        // The ready pipe carries one byte back, so holdLock returns only once the child holds the
        // lock and the checks never race it.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold_), 0);
        fixtures::writeFile(file, content);
        holder_ = ::fork();
        if (holder_ == 0) {
            // Only the test's end may keep the pipe open: its close releases the lock.
            ::close(hold_[1]);
            // The child answers 'n' if open or flock fails, and the parent's assertion below turns
            // that into a test failure.
            const int fd = ::open(file.c_str(), O_RDONLY);
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(hold_[0], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'y');
        ::close(ready[0]);
        ::close(ready[1]);
    }
    void release()
    {
        // A holder_ of 0 or less means no child runs. Otherwise closing the test's write end gives
        // the child end of file, it exits and its lock goes with it, and waitpid reaps it so the
        // next holdLock starts clean.
        if (holder_ <= 0)
            return;
        ::close(hold_[1]);
        ::close(hold_[0]);
        ::waitpid(holder_, nullptr, 0);
        holder_ = -1;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    // relative_path drops the lock file's root, so the path is placed under the temporary system
    // root.
    const fs::path pidFile = root / fs::path(osapi::kJobRunnerLockFile).relative_path();
    pid_t holder_ = -1;
    int hold_[2] = {-1, -1};
};

// A pid counts only while a lock is held: no file or an unlocked file gives 0, the locked file
// gives 4242, a link to it gives 0, and after release it is 0 again.
TEST_F(PidFileTest, ThePidCountsOnlyWhileAProcessHoldsTheLock)
{
    fs::create_directories(pidFile.parent_path());
    EXPECT_EQ(osapi::lockHolderProcessId(pidFile), 0) << "no file";
    fixtures::writeFile(pidFile, "4242\n");
    EXPECT_EQ(osapi::lockHolderProcessId(pidFile), 0) << "a file nobody holds";

    holdLock(pidFile, "4242\n");
    EXPECT_EQ(osapi::lockHolderProcessId(pidFile), 4242);
    const fs::path link = root / "link.pid";
    fs::create_symlink(pidFile, link);
    EXPECT_EQ(osapi::lockHolderProcessId(link), 0) << "through a link";
    release();
    EXPECT_EQ(osapi::lockHolderProcessId(pidFile), 0) << "after the holder ended";

    // Even under a held lock, contents that do not parse as a pid give 0.
    for (const char* content : {"", "abc", "-5", "12x", "0"}) {
        holdLock(pidFile, content);
        EXPECT_EQ(osapi::lockHolderProcessId(pidFile), 0) << content;
        release();
    }
}

TEST_F(PidFileTest, TheJobRunnersFileCountsOnlyWhenRootsAndWritableByNobodyElse)
{
    // chown to another owner needs root, so the test is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of root needs root to be made";
    fs::create_directories(pidFile.parent_path());
    holdLock(pidFile, "4242");
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        pid_t expected;
    };
    // Only a root-owned file with no group or other write bit is trusted. With the lock still
    // held, another owner or mode 0664 or 0646 makes rootJobRunnerProcessId give 0.
    const Case cases[] = {
        {"root's, 0644", 0, 0644, 4242},
        {"another user's", 65534, 0644, 0},
        {"writable by the group", 0, 0664, 0},
        {"writable by everybody", 0, 0646, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(pidFile.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(pidFile.c_str(), c.mode), 0);
        EXPECT_EQ(osapi::rootJobRunnerProcessId(), c.expected);
    }
}

} // namespace
