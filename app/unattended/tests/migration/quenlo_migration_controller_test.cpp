// The agent's migration to the sibling product, downloading from the local
// backend over TLS into the agent's working folder (a temporary one): the
// archives hold a compiled installer, signed under a throwaway authority, that
// writes down its arguments, environment, folder, descriptors and attribute
// and ends as its bundle tells. What each outcome reports, what it leaves,
// one migration at a time, and the controller destroyed while the installer
// runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "archive/unzip_controller.h"
#include "downloader/downloader.h"
#include "installer_archives.h"
#include "network_client_test.h"
#include "osapi/extended_attributes.h"
#include "unattended/migration/quenlo_migration_controller.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;

// Every log.has check below matches lines filed under this logger name.
constexpr char kLogger[] = "QuenloMigrationController";
// The text reported when the controller is destroyed while the installer still runs; two tests
// expect exactly this text.
constexpr char kStopped[] = "Installer started, but it was requested to stop";

// One callback's code and text; the defaulted == lets EXPECT_EQ compare whole result vectors at
// once.
struct Result {
    int code;
    std::string text;
    bool operator==(Result const&) const = default;
};

// Googletest finds PrintTo by argument-dependent lookup, so failing comparisons print as {code,
// "text"} instead of raw bytes.
void PrintTo(Result const& result, std::ostream* out)
{
    *out << "{" << result.code << ", \"" << result.text << "\"}";
}

// False only where the file system keeps no user attributes (ENOTSUP).
bool attributesKeptIn(fs::path const& folder)
{
    // The probe is removed before the result is inspected, so the folder is left as it was
    // whichever way the check goes.
    fs::path const probe = folder / "attribute-probe";
    fixtures::writeFile(probe, "");
    auto const written = osapi::systemExtendedAttributes().write(probe, "probe", "1");
    fs::remove(probe);
    // Only ENOTSUP means attributes are unsupported; any other error still returns true, so the
    // caller goes on and the EXPECT below reports that error.
    if (!written && written.error().value() == ENOTSUP)
        return false;
    EXPECT_TRUE(written.has_value()) << written.error().message();
    return true;
}

using testing::ServedInstaller;
using testing::Signature;

// Each test gets a fresh agent folder, a server with signed installer archives and a controller;
// every result the controller reports is gathered in results_.
class QuenloMigrationTest : public NetworkClientTest {
protected:
    // The downloader's retries, two seconds apart, pass in a tenth of that.
    QuenloMigrationTest() : NetworkClientTest(10) {}

    // Reset in the body, while mutex and results_ still exist, because destroying the controller
    // can still deliver a stop report to the callback.
    ~QuenloMigrationTest() override { controller.reset(); }

    void SetUp() override
    {
        NetworkClientTest::SetUp();
        // Without the throwaway signing certificates no archive can be served, so the test ends
        // here.
        ASSERT_TRUE(installers.ready()) << "cannot make the signing certificates";
    }

    std::unique_ptr<IQuenloMigrationController> makeController()
    {
        // The downloader and the unzip controller each get their own named task queue from the
        // base fixture's scheduler.
        return IQuenloMigrationController::create(
            common::IDownloader::create(*platform, scheduler->getTaskQueue("QuenloMigrationControllerDownloader"),
                                        common::ILogger::create("Downloader")),
            std::make_unique<UnzipController>(scheduler->getTaskQueue("QuenloMigrationControllerUnzipController")));
    }

    // Starts a migration; its results are collected in results(), from
    // whatever thread they come.
    void start(std::string const& url, std::string const& arguments = "")
    {
        // The callback may run on a worker thread or inside the call itself, so it appends under
        // the mutex.
        controller->migrateToQuenlo(url, arguments, [this](int code, std::string const& text) {
            std::lock_guard lock(mutex);
            results_.push_back({code, text});
        });
    }

    std::vector<Result> results() const
    {
        // Returns a copy taken under the lock, so callers can compare it while the controller may
        // still be appending.
        std::lock_guard lock(mutex);
        return results_;
    }

    // Runs until `count` results came, then a little longer to show that
    // no other comes.
    std::vector<Result> waitForResults(std::size_t count)
    {
        // The 100 ms that follow let a second, unwanted report arrive, so a double report shows up
        // as an extra entry.
        EXPECT_TRUE(runUntil([&] { return results().size() >= count; }, std::chrono::seconds(60)));
        runFor(std::chrono::milliseconds(100));
        return results();
    }

    // One migration from start to its one result.
    Result migrate(std::string const& url, std::string const& arguments = "")
    {
        start(url, arguments);
        auto const all = waitForResults(1);
        EXPECT_EQ(all.size(), 1u);
        // With no result, {-1, "no result"} makes the caller's comparison fail instead of reading
        // front() of an empty vector.
        return all.empty() ? Result{-1, "no result"} : all.front();
    }

    void waitForFile(fs::path const& file)
    {
        // The installer writes its record before it waits, so the record's existence means the
        // installer has started.
        ASSERT_TRUE(runUntil([&] { return fs::exists(file); }, std::chrono::seconds(60))) << file;
    }

    // The per-migration folder names under "downloads"; an empty list means the migration cleaned
    // up after itself.
    std::vector<std::string> downloadFolders() const { return working.downloadFolders(); }

    fs::path agentFolder = root.path() / "agent";
    testing::AgentWorkingFolder working{agentFolder};
    fs::path work = root.path() / "work";
    testing::InstallerArchives installers{server, work};
    // Mutable so that the const results() can lock it.
    mutable std::mutex mutex;
    std::vector<Result> results_;
    // Declared last, so it is built from the base fixture's platform and scheduler after every
    // other member is ready.
    std::unique_ptr<IQuenloMigrationController> controller = makeController();
};

TEST_F(QuenloMigrationTest, TheSignedInstallerRunsWithItsArgumentsAttributeAndTwoEnvironmentEntries)
{
    auto const installer = installers.serve("exit 0");
    // A descriptor any child would inherit unless it is kept out.
    int const inheritable = ::open(work.c_str(), O_RDONLY);
    // Opening a folder read-only gives a descriptor number above 2, which the record must not
    // list.
    ASSERT_GE(inheritable, 0) << std::strerror(errno);
    // "-a 5 -b" does not reach the command line; the installer gets only its path and "-silent",
    // and the options go into the attribute.
    EXPECT_EQ(migrate(installer.url, "-a 5 -b"), (Result{0, ""}));
    ::close(inheritable);

    auto const record = testing::readInstallerRecord(installer.record);
    // Program path plus "-silent", exactly two.
    ASSERT_EQ(record.arguments.size(), 2u);
    // "downloads/<ten letters and digits>/<the bundle's program>"
    fs::path const program(record.arguments[0]);
    // The path is relative to the installer's working folder, the agent folder: "downloads", the
    // ten-character id, then the program inside the bundle.
    auto part = program.begin();
    EXPECT_EQ(*part, "downloads");
    std::string const id = (++part)->string();
    EXPECT_EQ(id.size(), 10u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); })) << id;
    EXPECT_EQ(fs::relative(program, fs::path("downloads") / id),
              fs::path("QuenloUnattendedInstaller.app/Contents/MacOS/QuenloUnattendedInstaller"));
    EXPECT_EQ(record.arguments[1], "-silent");
    // The installer gets only the test process's PATH, or an empty one if it is unset, next to its
    // working-directory entry.
    char const* const path = std::getenv("PATH");
    EXPECT_EQ(record.environment, (std::vector<std::string>{"INSTALLER_WORKING_DIRECTORY=./quenlo_installer",
                                                            std::string("PATH=") + (path ? path : "")}));
    EXPECT_EQ(fs::path(record.cwd), fs::canonical(agentFolder));
    // Only standard input, output and error may come through.
    for (int descriptor : record.descriptors)
        EXPECT_LE(descriptor, 2) << "the agent's descriptors stay out of the installer";
    // Where the file system keeps no user attributes the installer records ENOTSUP, and the value
    // is not checked.
    if (record.attributeError != ENOTSUP) {
        EXPECT_EQ(record.attributeError, 0) << std::strerror(record.attributeError);
        // The flag "-b" has no value, so it is stored as "1".
        EXPECT_EQ(record.attribute, R"({"a":"5","b":"1"})");
    }

    // The download folder went with the installer; only "downloads" stays.
    EXPECT_EQ(downloadFolders(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(agentFolder / "downloads"));
    // One request: the archive was fetched once, with no retries.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(log.has(kLogger, "info", "Installer finished successfully with exit code 0"));
}

TEST_F(QuenloMigrationTest, EveryOutcomeAfterTheDownloadReportsOnceAndRemovesTheFolder)
{
    struct Case {
        std::string name;
        std::function<ServedInstaller()> serve;
        Result result;
        // The fixture installer writes its record as soon as it starts, so the record's existence
        // tells whether it ran.
        bool started;       // the installer ran
        std::string level;  // and a line the controller logged
        std::string logged;
    };
    std::vector<Case> const cases = {
        {"exit code 3", [&] { return installers.serve("exit 3"); }, {3, "Installer failed with exit code 3"}, true,
         "info", "Installer failed with exit code 3"},
        {"a signal", [&] { return installers.serve("signal 15"); }, {0, "Installer started, but failed"}, true,
         "error", "Installer process was signaled, signal code: 15"},
        {"unsigned", [&] { return installers.serve("exit 0", {.signature = Signature::None}); },
         {0, "Invalid signature"}, false, "error", "Signature of downloads/"},
        {"an untrusted signer", [&] { return installers.serve("exit 0", {.signature = Signature::Untrusted}); },
         {0, "Invalid signature"}, false, "error", "Signature of downloads/"},
        {"no installer bundle", [&] { return installers.serve("exit 0", {.top = "Other.app"}); },
         {0, "Invalid signature"}, false, "error", "Signature of downloads/"},
        {"a signed bundle without the program", [&] { return installers.serve("exit 0", {.program = "Other"}); },
         {0, "Failed to start installer"}, false, "error", "Failed to start installer, posix_spawn returns 2"},
        {"not a zip archive",
         [&] {
             // A served file that is not a valid archive, with a record path that nothing ever
             // writes.
             return ServedInstaller{testing::serveFile(server, "PK\3\4 no zip archive", "QuenloInstaller.zip"),
                           work / "none", {}};
         },
         {0, "Unzipping failed"}, false, "info", "Unzipping downloads/"},
        {"an entry outside its folder", [&] { return installers.serve("exit 0", {.extra = {{"../x", "outside"}}}); },
         {0, "Unzipping failed"}, false, "info", "Unzipping downloads/"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing without the lock is fine here because the previous migration has already
        // reported.
        results_.clear();
        auto const served = c.serve();
        EXPECT_EQ(migrate(served.url), c.result);
        // The failing cases stop before the spawn, so their record never appears.
        EXPECT_EQ(fs::exists(served.record), c.started);
        EXPECT_EQ(downloadFolders(), std::vector<std::string>{}) << "the download folder is removed";
        EXPECT_TRUE(log.has(kLogger, c.level, c.logged)) << c.logged;
    }
}

TEST_F(QuenloMigrationTest, AFailedDownloadKeepsItsEmptyFolder)
{
    // The server has no such file, so the download fails after the folder was made.
    EXPECT_EQ(migrate(server.tlsUrl("/downloads/missing")), (Result{0, "Download failed"}));
    auto const folders = downloadFolders();
    ASSERT_EQ(folders.size(), 1u);
    // A failed download leaves its per-migration folder in place, but empty.
    EXPECT_TRUE(fs::is_empty(agentFolder / "downloads" / folders[0]));
    EXPECT_TRUE(log.has(kLogger, "error", "Failed to download " + server.tlsUrl("/downloads/missing")));
}

TEST_F(QuenloMigrationTest, AnEmptyOrPlainAddressIsRefusedBeforeAnythingIsMadeOrFetched)
{
    // Served only so the cases can reuse its address with the scheme changed or removed.
    std::string const url = installers.serve("exit 0").url;
    struct Case {
        std::string url;
        Result result;
    };
    std::vector<Case> const cases = {
        {"", {0, "Empty URL parameter provided for MigrateToQuenlo"}},
        {"http://" + url.substr(std::string("https://").size()), {0, "Download failed"}},
        {url.substr(std::string("https://").size()), {0, "Download failed"}},
        {"file:///etc/passwd", {0, "Download failed"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        results_.clear();
        EXPECT_EQ(migrate(c.url), c.result);
    }
    // Not even "downloads" exists, so each address was refused before any folder was created.
    EXPECT_FALSE(fs::exists(agentFolder / "downloads"));
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(QuenloMigrationTest, NoDownloadFolderIsReportedBeforeAnythingIsFetched)
{
    std::string const url = installers.serve("exit 0").url;
    // A plain file where the "downloads" folder belongs makes folder creation fail.
    fixtures::writeFile(agentFolder / "downloads", "a file where the folder goes");
    EXPECT_EQ(migrate(url), (Result{0, "Could not create download directory"}));
    EXPECT_TRUE(log.has(kLogger, "error", "Could not create folder downloads/"));
    EXPECT_EQ(server.requests().size(), 0u);
    // The blocking file is left untouched.
    EXPECT_EQ(fixtures::readFile(agentFolder / "downloads"), "a file where the folder goes");
}

TEST_F(QuenloMigrationTest, ASecondMigrationMeanwhileIsAnsweredAtOnceAndTheFirstStillReportsItsOwn)
{
    // "wait" keeps the first installer running until its release file appears.
    auto const first = installers.serve("wait");
    start(first.url);
    waitForFile(first.record);

    start(installers.serve("exit 0").url);
    // The refusal is already there without running the loop, so it was reported synchronously.
    EXPECT_EQ(results(), (std::vector<Result>{{0, "A MigrateToQuenlo operation is still in progress"}}))
        << "answered inside the call";

    // The release file lets the waiting installer exit 0.
    fixtures::writeFile(first.release, "");
    EXPECT_EQ(waitForResults(2),
              (std::vector<Result>{{0, "A MigrateToQuenlo operation is still in progress"}, {0, ""}}));
    EXPECT_EQ(server.requests().size(), 1u) << "the second archive was never fetched";

    // Once the first has reported, the next one runs.
    results_.clear();
    auto const next = installers.serve("exit 0");
    EXPECT_EQ(migrate(next.url), (Result{0, ""}));
    EXPECT_TRUE(fs::exists(next.record));
}

TEST_F(QuenloMigrationTest, DestroyingTheControllerKillsTheRunningInstallerAndReportsTheStop)
{
    auto const installer = installers.serve("wait");
    start(installer.url);
    waitForFile(installer.record);
    // The pid comes from the installer's own record, so the test can check on that process
    // afterwards.
    pid_t const pid = testing::readInstallerRecord(installer.record).pid;
    ASSERT_GT(pid, 0);

    controller.reset();
    // Checked right after reset without running the loop: destruction reports the stop by itself.
    EXPECT_EQ(results(), (std::vector<Result>{{0, kStopped}}));
    // A zombie would still answer kill(pid, 0), so ESRCH shows the installer was killed and also
    // reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << "the installer is gone";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(log.has(kLogger, "warning", "Stop requested before process finished, sending kill signal"));
    EXPECT_EQ(downloadFolders(), std::vector<std::string>{});
}

// With SIGCHLD ignored the system reaps the installer itself, so waiting for
// it fails: without a stop that is the wait's failure, after one the stop.
TEST_F(QuenloMigrationTest, AFailedWaitReportsOnceWithTheStopTextAfterAStop)
{
    // Ignores SIGCHLD for its lifetime and restores the previous action when it goes out of scope.
    struct SigchldIgnored {
        SigchldIgnored()
        {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGCHLD, &ignore, &previous);
        }
        ~SigchldIgnored() { ::sigaction(SIGCHLD, &previous, nullptr); }
        struct sigaction previous {};
    };
    for (bool const stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "ended");
        results_.clear();
        // The stopped round destroys the controller, so a later round needs a new one.
        if (!controller)
            controller = makeController();
        auto const installer = installers.serve("wait");
        start(installer.url);
        waitForFile(installer.record);
        {
            // Only once unpacked: the unzip tool is waited for too.
            SigchldIgnored const ignored;
            if (stop) {
                controller.reset();
            } else {
                fixtures::writeFile(installer.release, "");
                // The wait runs inside the scope, so the controller's wait fails while SIGCHLD is
                // still ignored.
                waitForResults(1);
            }
        }
        EXPECT_EQ(results(),
                  (std::vector<Result>{{0, stop ? kStopped : "Failed to wait for the installer process"}}));
        EXPECT_EQ(downloadFolders(), std::vector<std::string>{});
    }
    // Only the ended round reaches the wait-failure log; in the stopped round the stop text is
    // reported instead.
    EXPECT_TRUE(log.has(kLogger, "error",
                        "Error while waiting for the installer process, error code: " + std::to_string(ECHILD)));
}

TEST(QuenloMigrationAttribute, TheArgumentsBecomeOneJsonObjectOfStringsSortedByKey)
{
    // Needs only a temporary folder, no server or fixture.
    fixtures::TempDir dir;
    if (!attributesKeptIn(dir.path()))
        GTEST_SKIP() << "no user extended attributes here";
    fs::path const bundle = dir / "QuenloUnattendedInstaller.app";
    fs::create_directories(bundle);
    // Only setExtendedAttributes is called, so no downloader or unzip controller is needed.
    QuenloMigrationController controller(nullptr, nullptr);
    struct Case {
        std::string arguments;
        std::string json;
    };
    // Keys come out sorted, a repeated key keeps its last value, quotes group words, and words
    // before the first dash-key are dropped.
    std::vector<Case> const cases = {
        {"", "{}"},
        {"-a 5 -b", R"({"a":"5","b":"1"})"},
        {"-b 2 -a x", R"({"a":"x","b":"2"})"},
        {"-a 1 -a 2", R"({"a":"2"})"},
        {R"(-name "two words" -quote "say \"hi\"")", R"({"name":"two words","quote":"say \"hi\""})"},
        {"stray words -k", R"({"k":"1"})"},
        {R"(-a \q)", "{}"}, // text that does not split gives no keys
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Each case overwrites the previous value on the same bundle.
        EXPECT_TRUE(controller.setExtendedAttributes(bundle.string(), c.arguments));
        EXPECT_EQ(osapi::systemExtendedAttributes().read(bundle, "com.varlo.quenlo").value(), c.json);
    }
    // A bundle path that does not exist makes the call return false.
    EXPECT_FALSE(controller.setExtendedAttributes((dir / "absent.app").string(), "-a 1"));
}

} // namespace
} // namespace corvale::unattended
