// The support-file collector on a prepared working folder, with the real zip
// and unzip.
#include "filecollector/file_collector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "common/application/session_id.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "logcapture/log_capture.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using common::FileCollector;

namespace {

// Each test gets a fresh tree: "work" is the current folder the collector lists, "target" takes
// archives, and "tmp" serves as TMPDIR, where the staging folder is made.
class FileCollectorTest : public ::testing::Test {
protected:
    // The members, previousFolder among them, are set before this body makes work the current
    // folder.
    FileCollectorTest()
    {
        fs::create_directories(work);
        fs::create_directories(target);
        fs::create_directories(temporary);
        fs::current_path(work);
    }
    // Runs before the members are destroyed; the collector goes first and waits for any collection
    // still running.
    ~FileCollectorTest() override { fs::current_path(previousFolder); }

    // Creates the parent folders, so a nested name such as "appdata/nested/deep/x.log" takes one
    // call.
    void write(fs::path const& relative, std::string const& content) const
    {
        fs::create_directories((work / relative).parent_path());
        fixtures::writeFile(work / relative, content);
    }

    // Collects into `folder` and runs the scheduler until the result is there.
    FileCollector::Result collect(std::string const& folder,
                                  std::optional<osapi::FileOwner> owner = std::nullopt)
    {
        std::optional<FileCollector::Result> result;
        collector->collect(folder, owner, [&](FileCollector::Result const& r) { result = r; });
        // Runs the scheduler on this thread until the queued callback has set the result; after 30
        // s the test fails and timed_out is returned.
        EXPECT_TRUE(fixtures::runTasksUntil(*scheduler, [&] { return result.has_value(); }, 30s));
        return result.value_or(std::make_error_code(std::errc::timed_out));
    }

    // What `program` with `arguments` prints.
    std::string run(std::vector<std::string> arguments) const
    {
        // The output goes to a file in the temporary tree, and the program must exit with 0.
        const auto output = dir / "output";
        fixtures::ChildProcess child(std::move(arguments), output);
        const auto status = child.wait();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        return fixtures::readFile(output);
    }

    // The names in `archive`, sorted.
    std::vector<std::string> entries(fs::path const& archive) const
    {
        std::vector<std::string> names;
        // unzip -Z1 lists one name per line; sorting makes the order of zip's entries irrelevant.
        std::istringstream listing(run({"/usr/bin/unzip", "-Z1", archive.string()}));
        for (std::string line; std::getline(listing, line);)
            names.push_back(line);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string entry(fs::path const& archive, std::string const& name) const
    {
        // unzip -p writes the entry's content to standard output.
        return run({"/usr/bin/unzip", "-p", archive.string(), name});
    }

    static std::vector<std::string> sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    fixtures::TempDir dir;
    const fs::path work = dir / "work";
    const fs::path target = dir / "target";
    const fs::path temporary = dir / "tmp";
    // Set before the collector exists, so staging happens under tmp, which tests check is empty
    // afterwards.
    fixtures::ScopedEnv tmpdir{"TMPDIR", temporary.string()};
    const fs::path previousFolder = fs::current_path();
    fixtures::LogCapture logs;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    // Declared last, so it is destroyed first, while the scheduler and its queues still exist.
    std::unique_ptr<FileCollector> collector =
        std::make_unique<FileCollector>(scheduler->getTaskQueue("FileCollector"));
};

} // namespace

// The expected list leaves out the nested names, the unselected ones and the three links, whatever
// the links point at.
TEST_F(FileCollectorTest, TheListHoldsTopLevelParameterFilesAndEverythingBelowAppdataAndLogs)
{
    write("params.json", "{}");
    write("-q.json", "{}");
    write("appdata/log.txt", "log");
    write("appdata/nested/deep/x.log", "deep");
    write("Logs/a.log", "a");
    write("sub/other.json", "{}");     // not at the top
    write("sub/appdata/y.txt", "y");   // not the top's appdata
    write("notes.txt", "notes");       // not selected
    write("params.json.bak", "{}");    // not a .json name
    fixtures::writeFile(dir / "secret.txt", "not ours");
    // A link with a selected name: it matches the .json pattern but is not a regular file.
    fs::create_symlink(dir / "secret.txt", work / "link.json");
    fs::create_symlink(dir / "secret.txt", work / "appdata" / "evil");
    fs::create_directories(dir / "elsewhere");
    fixtures::writeFile(dir / "elsewhere" / "z.log", "z");
    // A linked folder inside appdata; the listing of appdata does not enter it, so z.log stays
    // out.
    fs::create_directory_symlink(dir / "elsewhere", work / "appdata" / "linked");

    EXPECT_EQ(sorted(collector->getFileList()),
              (std::vector<std::string>{"-q.json", "Logs/a.log", "appdata/log.txt", "appdata/nested/deep/x.log",
                                        "params.json"}));
}

TEST_F(FileCollectorTest, TheArchiveHoldsTheFilesWithTheSecretsMaskedAndOnlyItsOwnerMayReadIt)
{
    // Secrets at the top and nested in an object, mixed with values that must stay readable.
    const std::string parameters =
        R"({"Encrypted":"c2FmZS1zdG9yZQ==","Salt":"5a1t","DeviceToken":"eyJ0b2tlbiJ9","Language":"en",)"
        R"("Proxy":{"Password":"hunter2","Host":"proxy"}})";
    write("params.json", parameters);
    // A name that zip would take for an option if it were passed bare.
    write("-q.json", R"({"CompanyToken":"t0k3n"})");
    write("appdata/log.txt", "log line\n");
    write("Logs/nested/a.log", "a\n");

    const auto result = collect(target.string());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const fs::path archive = *result;
    EXPECT_EQ(archive.parent_path(), target);
    // The name carries the local time as eight and six digits.
    EXPECT_TRUE(std::regex_match(archive.filename().string(), std::regex(R"(Helmora_\d{8}-\d{6}\.zip)")))
        << archive;
    EXPECT_EQ(fixtures::fileMode(archive), 0600u);
    struct stat status {};
    ASSERT_EQ(::stat(archive.c_str(), &status), 0);
    // Without an owner the archive belongs to the effective user running the test.
    EXPECT_EQ(status.st_uid, ::geteuid());

    EXPECT_EQ(entries(archive),
              (std::vector<std::string>{"-q.json", "Logs/nested/a.log", "appdata/log.txt", "params.json"}));
    EXPECT_EQ(entry(archive, "appdata/log.txt"), "log line\n");
    const std::string stored = entry(archive, "params.json");
    for (const char* secret : {"c2UlCO3gsE0lTL==", "5a1t", "eyJ0b2tlbiJ9", "hunter2"})
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    // Masking leaves the values that are not secret as they were.
    EXPECT_NE(stored.find(R"("Language":"en")"), std::string::npos);
    EXPECT_NE(stored.find(R"("Host":"proxy")"), std::string::npos);
    EXPECT_EQ(entry(archive, "?q.json").find("t0k3n"), std::string::npos); // unzip would read "-q" as an option

    // The working folder is as it was, and no copy is left behind.
    EXPECT_EQ(fixtures::readFile(work / "params.json"), parameters);
    // The staging folder under TMPDIR has been removed.
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_TRUE(logs.has("FileCollector", "info", "Support files collected to " + archive.string()));
}

TEST_F(FileCollectorTest, TheArchiveGoesToTheUserWhoAskedForIt)
{
    write("params.json", "{}");
    const bool root = ::geteuid() == 0;
    // Only root can hand a file to another user, so a run without root uses its own ids and still
    // goes through the owner path.
    const osapi::FileOwner owner =
        root ? osapi::FileOwner{65534, 65534} : osapi::FileOwner{::geteuid(), ::getegid()};
    // The user's own folder, which the user can reach.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The target belongs to the owner, so the write made with the owner's rights is allowed.
    ASSERT_EQ(::chown(target.c_str(), owner.uid, owner.gid), 0);
    const auto result = collect(target.string(), owner);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    struct stat status {};
    ASSERT_EQ(::stat(result->c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, owner.uid);
    EXPECT_EQ(status.st_gid, owner.gid);
    // Set-id and sticky bits are compared too, not only the permission bits.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(FileCollectorTest, TheArchiveForAUserGoesOnlyWhereThatUserMayWrite)
{
    // Switching to another user's identity needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "collecting for another user needs root";
    write("params.json", "{}");
    const osapi::FileOwner owner{65534, 65534};
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Root's folder (the target), and the user's own folder holding a link to it.
    const auto own = dir / "own";
    fs::create_directories(own);
    ASSERT_EQ(::chown(own.c_str(), owner.uid, owner.gid), 0);
    fs::create_symlink(target, own / "link");
    // The folder owned by root and the link to it from the user's folder are both refused with
    // EACCES, and target stays empty.
    for (const auto& folder : {target, own / "link"}) {
        SCOPED_TRACE(folder);
        const auto result = collect(folder.string(), owner);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().value(), EACCES) << result.error().message();
        EXPECT_TRUE(fs::is_empty(target));
    }
    // Its own folder takes it.
    const auto result = collect(own.string(), owner);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // The archive lands in the folder the user owns.
    EXPECT_EQ(fs::path(*result).parent_path(), own);
}

TEST_F(FileCollectorTest, ATargetThatIsNoFolderIsRefusedAtOnce)
{
    fixtures::writeFile(dir / "file", "");
    struct Case {
        std::string folder;
        std::errc expected;
        const char* log;
    };
    // An empty text gives invalid_argument; a missing path and a plain file both give
    // no_such_file_or_directory, each with its own log line.
    const Case cases[] = {
        {"", std::errc::invalid_argument, "Target directory value is empty."},
        {(dir / "missing").string(), std::errc::no_such_file_or_directory, "Target directory not valid: "},
        {(dir / "file").string(), std::errc::no_such_file_or_directory, "Target directory not valid: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder);
        std::optional<FileCollector::Result> result;
        // Uses the overload without an owner, and no scheduler is run before the check.
        collector->collect(c.folder, [&](FileCollector::Result const& r) { result = r; });
        // Called before collect() returned, without a task.
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(result->has_error());
        EXPECT_EQ(result->error(), std::make_error_code(c.expected));
        EXPECT_TRUE(logs.has("FileCollector", "debug", c.log));
    }
}

TEST_F(FileCollectorTest, NothingToCollectIsAnInvalidArgument)
{
    // No pattern fits anything in the working folder, so nothing is staged.
    write("notes.txt", "not selected");
    const auto result = collect(target.string());
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error(), std::make_error_code(std::errc::invalid_argument));
    EXPECT_TRUE(logs.has("FileCollector", "debug", "No files to compress"));
    EXPECT_TRUE(logs.has("FileCollector", "error", "Error while collecting support files: "));
    // No archive is placed when zip never ran.
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(FileCollectorTest, AZipFailureIsAnInputOutputErrorWithZipsOwnWords)
{
    write("present.json", "{}");
    // zip can't create its archive in a folder that does not exist (exit code 15).
    EXPECT_EQ(collector->compressFiles((target / "missing" / "a.zip").string(), {"present.json"}, work),
              std::make_error_code(std::errc::io_error));
    // The log line carries zip's exit code in parentheses.
    EXPECT_TRUE(logs.has("FileCollector", "debug", "Compressing files failed: "));
    EXPECT_TRUE(logs.has("FileCollector", "debug", "(15)"));

    // A name it can't find is only a warning: the others are compressed.
    EXPECT_FALSE(collector->compressFiles((target / "a.zip").string(), {"present.json", "missing.json"}, work));
    // Only the file that exists is stored.
    EXPECT_EQ(entries(target / "a.zip"), std::vector<std::string>{"present.json"});
}

TEST_F(FileCollectorTest, DestructionWaitsForTheCollectionAndDeliversItsResult)
{
    write("params.json", "{}");
    std::optional<FileCollector::Result> result;
    // No scheduler run follows: the result is expected to be there once the collector is gone.
    collector->collect(target.string(), [&](FileCollector::Result const& r) { result = r; });
    // Destruction joins the worker thread before the result is checked.
    collector.reset();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(fs::is_regular_file(**result));
    EXPECT_TRUE(logs.has("FileCollector", "debug", "FileCollector is finished"));
}
