/*
 * Checks where the job runner keeps its files and how it writes them. Paths sit under
 * HELMORA_ROOT, and the folder is created with mode 0755. The folder is refused when it is
 * world-writable, a symlink or a file. Replacing a file never follows a symlink, and timings are
 * read from the environment.
 */
#include "launchd/runner_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;

TEST(RunnerFiles, LiveUnderTheSystemRoot)
{
    fixtures::ScopedEnv root("HELMORA_ROOT", "/tmp/r");
    auto files = launchd::runnerFiles();
    EXPECT_EQ(files.dir, "/tmp/r/var/run/launchd");
    EXPECT_EQ(files.socket, "/tmp/r/var/run/launchd/launchd.sock");
    // The lock, the job list and the log sit in the same folder as the socket.
    EXPECT_EQ(files.lock.parent_path(), files.dir);
    EXPECT_EQ(files.jobs.parent_path(), files.dir);
    EXPECT_EQ(files.log.parent_path(), files.dir);
}

TEST(RunnerFiles, FolderIsCreatedAndRefusedWhenOthersCouldChangeIt)
{
    fixtures::TempDir dir;
    std::string error;

    const auto fresh = dir / "var" / "run" / "launchd";
    ASSERT_TRUE(launchd::prepareRunnerDir(fresh, error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    // Missing parents are created along the way; masking with 0777 drops the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(launchd::prepareRunnerDir(fresh, error)) << "an existing good folder is fine";

    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    fs::create_directory_symlink(fresh, dir / "link");
    fixtures::writeFile(dir / "file", "");
    for (auto const* name : {"open", "link", "file"}) {
        error.clear();
        EXPECT_FALSE(launchd::prepareRunnerDir(dir / name, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(RunnerFiles, ReplacingAFileNeverWritesThroughASymlink)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "victim", "keep");
    std::string error;

    // Planted at the temporary's name and at the file's own name.
    fs::create_symlink(dir / "victim", dir / "jobs.new");
    // Here jobs.new is a symlink to victim, so the write must not go through the temporary's
    // existing name.
    ASSERT_TRUE(launchd::replaceFile(dir / "jobs", "first\n", 0644, error)) << error;
    fs::remove(dir / "jobs");
    fs::create_symlink(dir / "victim", dir / "jobs");
    ASSERT_TRUE(launchd::replaceFile(dir / "jobs", "second\n", 0644, error)) << error;

    EXPECT_EQ(fixtures::readFile(dir / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "jobs"));
    EXPECT_EQ(fixtures::readFile(dir / "jobs"), "second\n");
    // The temporary is gone after the replace, and the result is a plain file.
    EXPECT_FALSE(fs::exists(dir / "jobs.new"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "jobs").c_str(), &st), 0);
    // Neither group nor others may write the result.
    EXPECT_EQ(st.st_mode & 0022, 0u);

    fs::create_symlink(dir / "victim", dir / "log");
    // A negative return means the open was refused.
    EXPECT_LT(launchd::openForAppend(dir / "log", 0644), 0);
}

TEST(RunnerFiles, TimingsComeFromTheEnvironment)
{
    struct Case {
        std::optional<std::string> value;
        long long expected;
    };
    // Unset, negative, non-numeric and suffixed values fall back to 10000 ms; 0 is accepted as
    // given.
    const Case cases[] = {{std::nullopt, 10000}, {std::string("250"), 250}, {std::string("0"), 0},
        {std::string("-5"), 10000}, {std::string("fast"), 10000}, {std::string("10ms"), 10000}};
    for (auto const& c : cases) {
        fixtures::ScopedEnv throttle("HELMORA_LAUNCHD_THROTTLE_MS", c.value);
        EXPECT_EQ(launchd::runnerTimingsFromEnvironment().throttle.count(), c.expected) << c.value.value_or("unset");
    }
    fixtures::ScopedEnv timeout("HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", "750");
    EXPECT_EQ(launchd::runnerTimingsFromEnvironment().exitTimeout.count(), 750);
}
