/*
 * Tests ProcessMutex, a lock held on a .pid file. The file's folder under the test's system root
 * depends on the mode: var/run for Service, var/tmp for User. A Holder runs a second process that
 * takes the same lock, so the tests can check that only one process holds it and that a file left
 * by a killed holder counts as not held. They also check that the file is deleted only while it is
 * still the one locked. Each test gets a fresh root through an environment variable and a log
 * capture for checking messages.
 */
#include "service-runtime/processmutex/process_mutex.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "logcapture/log_capture.h"
#include "fixtures/temp_dir.h"

using common::ApplicationType;
using common::ProcessMutex;
using Mode = common::ProcessMutex::MutexMode;

namespace {

// The mutex locked by another process, until release() or kill().
class Holder {
public:
    // Starts the holder with its output sent to a file in a private folder. It then waits for a
    // full line and parses it as the holder's createMutex result; if no line arrives in time,
    // result_ stays -1.
    Holder(std::string const& name, Mode mode)
        : child_({PROCESS_MUTEX_HOLDER, name, mode == Mode::Service ? "Service" : "User"}, output_ / "result")
    {
        // The holder prints its result on a line once it has tried the lock.
        if (fixtures::eventually([&] { return fixtures::readFile(output_ / "result").ends_with('\n'); }))
            result_ = std::stoi(fixtures::readFile(output_ / "result"));
    }

    // Releasing in the destructor makes sure no holder outlives its test or keeps the lock.
    ~Holder() { release(); }

    int result() const { return result_; }

    // Ends the holder normally: it releases the lock and deletes the file.
    void release()
    {
        // A child that has already exited gets no input, but it is still waited for.
        if (!ended())
            child_.writeInput("\n");
        child_.wait();
    }

    // Ends the holder at once: the file stays behind, unlocked.
    void kill()
    {
        // SIGKILL gives the child no chance to unlock or delete its file, which is how a stale
        // file is left behind.
        if (!ended())
            ::kill(child_.pid(), SIGKILL);
        child_.wait();
    }

private:
    // A zero timeout only polls: an engaged result means the child has exited.
    bool ended() { return child_.wait(std::chrono::milliseconds(0)).has_value(); }

    // Declared before child_ so that it is built first, since child_'s initializer uses its path,
    // and destroyed after it.
    fixtures::TempDir output_;
    fixtures::ChildProcess child_;
    int result_ = -1;
};

class ProcessMutexTest : public ::testing::Test {
protected:
    ProcessMutexTest()
    {
        // Both mode folders are created under the root before each test.
        std::filesystem::create_directories(root / "var/run");
        std::filesystem::create_directories(root / "var/tmp");
    }

    std::filesystem::path userFile(std::string const& name) const { return root / "var/tmp" / (name + ".pid"); }

    fixtures::TempDir root;
    // Points the code under test at the temporary root for the fixture's lifetime.
    fixtures::ScopedEnv systemRoot{"HELMORA_ROOT", root.path().string()};
    fixtures::LogCapture log;
};

} // namespace

TEST_F(ProcessMutexTest, NamesJoinProductRoleAndCompany)
{
    struct Case {
        ApplicationType type;
        std::string companyId;
        std::string expected;
    };
    const Case cases[] = {
        {ApplicationType::Attended, "acme", "HelmoraAttended_acme"},
        {ApplicationType::LeaveBehindAttended, "acme", "HelmoraAttended_acme"},
        {ApplicationType::Unattended, "Co-1_2", "HelmoraUnattended_Co-1_2"},
        {ApplicationType::Attended, "", "HelmoraAttended_"},
        // Refused company ids.
        {ApplicationType::Unattended, "../etc", ""},
        {ApplicationType::Unattended, "a b", ""},
        {ApplicationType::Unattended, "a/b", ""},
        {ApplicationType::Unattended, "caf\xc3\xa9", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(common::getProcessMutexName(c.type, c.companyId), c.expected) << c.companyId;
    // Each of the four refused ids gives an empty name and logs one error.
    EXPECT_EQ(log.count("ProcessMutex", "error", "Refusing the company id"), 4u);
}

TEST_F(ProcessMutexTest, ThePathFollowsTheModeUnderTheSystemRoot)
{
    EXPECT_EQ(ProcessMutex("HelmoraAttended_acme", Mode::Service).path(),
              root / "var/run/HelmoraAttended_acmeService.pid");
    EXPECT_EQ(ProcessMutex("HelmoraAttended_acme", Mode::User).path(), userFile("HelmoraAttended_acme"));
    // An empty name, or one with path parts, gives an empty path instead of one outside the
    // folder, and logs an error.
    EXPECT_TRUE(ProcessMutex("", Mode::User).path().empty());
    EXPECT_TRUE(ProcessMutex("../../etc/passwd", Mode::User).path().empty());
    EXPECT_TRUE(log.has("ProcessMutex", "error", "Refusing the process mutex name"));
}

TEST_F(ProcessMutexTest, OnlyOneProcessHoldsTheLock)
{
    for (auto mode : {Mode::User, Mode::Service}) {
        ProcessMutex mutex("HelmoraUnattended_acme", mode);
        Holder other("HelmoraUnattended_acme", mode);
        ASSERT_EQ(other.result(), ProcessMutex::kLocked);

        // While the other process holds the lock, both taking and checking it report
        // kHeldElsewhere, and the file stays.
        EXPECT_EQ(mutex.createMutex(), ProcessMutex::kHeldElsewhere);
        EXPECT_TRUE(log.has("ProcessMutex", "error", "another instance is already running."));
        EXPECT_EQ(mutex.checkMutex(), ProcessMutex::kHeldElsewhere);
        EXPECT_TRUE(std::filesystem::exists(mutex.path()));

        other.release(); // deletes its file
        // A normal release removes the file, after which this process can take the lock, and a
        // holder started later is refused.
        EXPECT_FALSE(std::filesystem::exists(mutex.path()));
        EXPECT_EQ(mutex.checkMutex(), ProcessMutex::kNotHeld);
        EXPECT_EQ(mutex.createMutex(), ProcessMutex::kLocked);

        Holder late("HelmoraUnattended_acme", mode);
        EXPECT_EQ(late.result(), ProcessMutex::kHeldElsewhere);
    }
}

TEST_F(ProcessMutexTest, AFileLeftByAKilledProcessIsStale)
{
    const auto file = userFile("HelmoraAttended_acme");
    Holder crashed("HelmoraAttended_acme", Mode::User);
    ASSERT_EQ(crashed.result(), ProcessMutex::kLocked);
    crashed.kill();
    ASSERT_TRUE(std::filesystem::exists(file));

    ProcessMutex mutex("HelmoraAttended_acme", Mode::User);
    // checkMutex finds the file unlocked, logs that, deletes it and returns kNotHeld.
    EXPECT_EQ(mutex.checkMutex(), ProcessMutex::kNotHeld);
    EXPECT_TRUE(log.has("ProcessMutex", "info", "Mutex file exists, but it is not locked"));
    EXPECT_FALSE(std::filesystem::exists(file));

    // A stale file also does not stop the next instance.
    Holder again("HelmoraAttended_acme", Mode::User);
    // Killed after taking the lock, this holder leaves a stale file for createMutex, which locks
    // it anyway.
    again.kill();
    EXPECT_EQ(mutex.createMutex(), ProcessMutex::kLocked);
}

TEST_F(ProcessMutexTest, AMissingFileIsNotHeldAndNoError)
{
    EXPECT_EQ(ProcessMutex("HelmoraAttended_acme", Mode::User).checkMutex(), ProcessMutex::kNotHeld);
    EXPECT_EQ(log.count("ProcessMutex", "error", ""), 0u);
}

TEST_F(ProcessMutexTest, AnEmptyNameIsAnError)
{
    ProcessMutex mutex("", Mode::Service);
    EXPECT_EQ(mutex.createMutex(), ProcessMutex::kError);
    EXPECT_EQ(mutex.checkMutex(), ProcessMutex::kError);
    // Both calls log the same message, hence a count of two.
    EXPECT_EQ(log.count("ProcessMutex", "error", "Failed to check process mutex. Mutex name is empty!"), 2u);
}

TEST_F(ProcessMutexTest, TheLockedFileHasMode0644AndGoesWithTheLock)
{
    const auto file = userFile("HelmoraAttended_acme");
    fixtures::writeFile(file, "");
    std::filesystem::permissions(file, std::filesystem::perms(0666)); // as an older version left it
    {
        ProcessMutex mutex("HelmoraAttended_acme", Mode::User);
        EXPECT_EQ(mutex.createMutex(), ProcessMutex::kLocked);
        // Calling createMutex again while holding the lock still gives kLocked.
        EXPECT_EQ(mutex.createMutex(), ProcessMutex::kLocked); // already held
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        // The file had 0666 before locking; once locked it has 0644 and belongs to the effective
        // user.
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ProcessMutexTest, ASymbolicLinkIsNeverFollowed)
{
    const auto file = userFile("HelmoraAttended_acme");
    std::filesystem::create_symlink(root / "target", file);
    ProcessMutex mutex("HelmoraAttended_acme", Mode::User);
    // A link at the file's path makes both calls fail; nothing is created at its target and the
    // link stays.
    EXPECT_EQ(mutex.createMutex(), ProcessMutex::kError);
    EXPECT_EQ(mutex.checkMutex(), ProcessMutex::kError);
    EXPECT_FALSE(std::filesystem::exists(root / "target"));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
}

TEST_F(ProcessMutexTest, AFileThatReplacedTheLockedOneIsNotDeleted)
{
    const auto file = userFile("HelmoraAttended_acme");
    {
        ProcessMutex mutex("HelmoraAttended_acme", Mode::User);
        ASSERT_EQ(mutex.createMutex(), ProcessMutex::kLocked);
        fixtures::writeFile(root / "other.pid", "");
        // rename puts a different file under the same name while the lock is held, so on
        // destruction the file found is not the locked one and must stay.
        std::filesystem::rename(root / "other.pid", file);
    }
    EXPECT_TRUE(std::filesystem::exists(file));
}
