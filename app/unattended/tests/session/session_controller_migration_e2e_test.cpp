// The migration to the sibling product as the backend orders it: the
// command on the agent's link, the session controller, the migration
// controller downloading from the backend over TLS into the agent's working
// folder (a temporary one) and starting the compiled, signed installer, and
// the result record as the backend receives it.

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_backend_session_fixture.h"
#include "archive/unzip_controller.h"
#include "downloader/downloader.h"
#include "installer_archives.h"
#include "unattended/migration/iquenlo_migration_controller.h"

namespace agenttest {
namespace {

namespace fs = std::filesystem;
using corvale::unattended::testing::AgentWorkingFolder;
using corvale::unattended::testing::InstallerArchives;
using corvale::unattended::testing::readInstallerRecord;
using corvale::unattended::testing::ServedInstaller;
using corvale::unattended::testing::Signature;

constexpr char kInProgress[] =
    R"({"Type":"MigrateToQuenloResult","ExitCode":null,"ErrorMessage":"A MigrateToQuenlo operation is still in progress"})";
constexpr char kSucceeded[] = R"({"Type":"MigrateToQuenloResult","ExitCode":0,"ErrorMessage":null})";

std::string migrateCommand(std::string const& url, std::string const& arguments)
{
    return R"({"Type":"MigrateToQuenlo","Url":")" + url + R"(","Arguments":")" + arguments + R"("})";
}

class MigrationOrderedByTheBackend : public SessionControllerAgainstTheAgentBackend {
protected:
    // The installer's folder is removed relative to the working folder: the
    // agent ends while that is still current.
    ~MigrationOrderedByTheBackend() override { controller.reset(); }

    void SetUp() override
    {
        SessionControllerAgainstTheAgentBackend::SetUp();
        ASSERT_TRUE(installers.ready()) << "cannot make the signing certificates";

        // The migration controller as the application object makes it.
        parts.migrationController = corvale::unattended::IQuenloMigrationController::create(
            common::IDownloader::create(*platform, scheduler->getTaskQueue("QuenloMigrationControllerDownloader"),
                                        common::ILogger::create("Downloader")),
            std::make_unique<corvale::unattended::UnzipController>(
                scheduler->getTaskQueue("QuenloMigrationControllerUnzipController")));
        // However long a loaded machine takes to check and unpack, the link
        // is not given up for missed heartbeats: results come on the link
        // that ordered the migration.
        params.setValue("HeartbeatTimeoutInMs", "600000", false);
        agent->scriptLink({.heartbeatPeriod = 200ms});
        make();
        backendLink = link(0);
        ASSERT_NE(backendLink, nullptr);
        ASSERT_TRUE(runUntil([&] { return framesOfType(*backendLink, "Heartbeat") >= 1; }))
            << "the link is accepted";
    }

    // The migration results the backend received, as sent.
    std::vector<std::string> results()
    {
        std::vector<std::string> texts;
        for (auto const& frame : backendLink->frames().all())
            if (frame.type == "MigrateToQuenloResult")
                texts.push_back(frame.data);
        return texts;
    }

    // Runs until `count` results arrived, then a little longer to show
    // that no other comes; all of them.
    std::vector<std::string> waitForResults(std::size_t count)
    {
        EXPECT_TRUE(runUntil([&] { return results().size() >= count; }, 60s)) << "results: " << results().size();
        const auto settled = clock->now() + 1s;
        runUntil([&] { return clock->now() >= settled; });
        return results();
    }

    std::size_t downloadsServed()
    {
        std::size_t n = 0;
        for (auto const& request : server.requests().all())
            n += request.path.rfind("/downloads/", 0) == 0 ? 1 : 0;
        return n;
    }

    AgentWorkingFolder agentFolder{root / "agent"};
    InstallerArchives installers{server, root / "work"};
    std::shared_ptr<backend::AgentLink> backendLink;
};

TEST_F(MigrationOrderedByTheBackend, EachOutcomeReachesTheBackendAsOneResultAndTheAgentTakesTheNext)
{
    struct Case {
        const char* name;
        std::function<ServedInstaller()> serve; // none: the command carries no address
        const char* arguments;
        std::string result;
        const char* metric;
        const char* attribute; // what the installer found in its bundle's attribute; none: it did not run
    };
    const std::vector<Case> cases = {
        {"exit code 0", [&] { return installers.serve("exit 0"); }, "-a 5 -b", kSucceeded,
         R"(tag=unattended-migration-finished-success, exitCode="0")", R"({"a":"5","b":"1"})"},
        {"exit code 3", [&] { return installers.serve("exit 3"); }, "",
         R"({"Type":"MigrateToQuenloResult","ExitCode":3,"ErrorMessage":"Installer failed with exit code 3"})",
         R"(tag=unattended-migration-finished-failed, errorMessage="Installer failed with exit code 3", exitCode="3")", "{}"},
        {"unsigned", [&] { return installers.serve("exit 0", {.signature = Signature::None}); }, "",
         R"({"Type":"MigrateToQuenloResult","ExitCode":null,"ErrorMessage":"Invalid signature"})",
         R"(tag=unattended-migration-finished-failed, errorMessage="Invalid signature", exitCode="0")", nullptr},
        {"empty address", nullptr, "-a 1",
         R"({"Type":"MigrateToQuenloResult","ExitCode":null,"ErrorMessage":"Empty URL parameter provided for MigrateToQuenlo"})",
         R"(tag=unattended-migration-finished-failed, errorMessage="Empty URL parameter provided for MigrateToQuenlo", exitCode="0")",
         nullptr},
    };
    std::size_t sent = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t servedBefore = downloadsServed();
        const auto installer = c.serve ? c.serve() : ServedInstaller{};
        backendLink->sendCommand(migrateCommand(installer.url, c.arguments));
        const auto all = waitForResults(++sent);
        ASSERT_EQ(all.size(), sent);
        EXPECT_EQ(all.back(), c.result);
        EXPECT_EQ(downloadsServed(), servedBefore + (c.serve ? 1 : 0));
        EXPECT_EQ(!installer.record.empty() && fs::exists(installer.record), c.attribute != nullptr);
        EXPECT_EQ(agentFolder.downloadFolders(), std::vector<std::string>{}) << "nothing is left behind";
        EXPECT_TRUE(log.has("SessionControllerUnattended", "info", c.metric)) << c.metric;
        EXPECT_EQ(log.count("SessionControllerUnattended", "info", "tag=unattended-migration-started"), sent);
        if (c.attribute) {
            // The installer was started silently, with the command's
            // arguments in its bundle's attribute.
            const auto record = readInstallerRecord(installer.record);
            ASSERT_EQ(record.arguments.size(), 2u);
            EXPECT_EQ(record.arguments[1], "-silent");
            EXPECT_EQ(fs::path(record.cwd), fs::canonical(agentFolder.path()));
            if (record.attributeError != ENOTSUP) {
                EXPECT_EQ(record.attributeError, 0);
                EXPECT_EQ(record.attribute, c.attribute);
            }
        }
    }
    EXPECT_TRUE(backendLink->isOpen());
    EXPECT_TRUE(delegate.done.empty());
}

TEST_F(MigrationOrderedByTheBackend, ASecondCommandMeanwhileIsAnsweredAtOnceAndTheFirstStillReportsItsOwn)
{
    const auto first = installers.serve("wait");
    backendLink->sendCommand(migrateCommand(first.url, ""));
    ASSERT_TRUE(runUntil([&] { return fs::exists(first.record); }, 60s)) << "the first installer runs";

    const auto second = installers.serve("exit 0");
    backendLink->sendCommand(migrateCommand(second.url, ""));
    ASSERT_TRUE(runUntil([&] { return results().size() >= 1; }, 60s));
    EXPECT_EQ(results(), std::vector<std::string>{kInProgress});
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "A MigrateToQuenlo operation is still in progress"));

    ::fixtures::writeFile(first.release, "");
    EXPECT_EQ(waitForResults(2), (std::vector<std::string>{kInProgress, kSucceeded}));
    EXPECT_EQ(downloadsServed(), 1u) << "the second archive was never fetched";
    EXPECT_FALSE(fs::exists(second.record));

    // Once the first has reported, the backend's next command runs.
    const auto next = installers.serve("exit 0");
    backendLink->sendCommand(migrateCommand(next.url, ""));
    EXPECT_EQ(waitForResults(3), (std::vector<std::string>{kInProgress, kSucceeded, kSucceeded}));
    EXPECT_TRUE(fs::exists(next.record));
}

} // namespace
} // namespace agenttest
