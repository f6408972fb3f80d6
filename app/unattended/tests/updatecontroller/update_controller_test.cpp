// The agent's update controller downloading from the local backend over TLS
// into a temporary install root: what a download leaves (version, archive,
// metrics), what a failure keeps, which old archives go first, which
// versions and addresses are refused before anything is fetched; its status,
// and the factory.
#include <gtest/gtest.h>

#include "common/util/application_paths.h"
#include "downloader/downloader.h"
#include "map_layer.h"
#include "network_client_test.h"
#include "unattended/updatecontroller/unattended_update_controller.h"
#include "unattended/updatecontroller/update_controller_factory.h"
#include "update_fixtures.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;
using Status = IUpdateController::UpdateStatus;

// Logger name under which the controller's metric lines are read.
constexpr char kLogger[] = "UnattendedUpdateController";

class UpdateControllerTest : public NetworkClientTest {
protected:
    // The downloader's retries, two seconds apart, pass in a tenth of that.
    UpdateControllerTest() : NetworkClientTest(10) {}
    // Drops the controller before the base fixture's server and scheduler go.
    ~UpdateControllerTest() override { controller.reset(); }

    void SetUp() override
    {
        NetworkClientTest::SetUp();
        // Created before each test; downloaded archives land here.
        fs::create_directories(installRoot);
    }

    std::unique_ptr<UnattendedUpdateController> makeController(std::unique_ptr<common::IDownloader> downloader)
    {
        // A controller built from the downloader, the parameters and the install root; the other
        // three collaborators are null.
        return std::make_unique<UnattendedUpdateController>(std::move(downloader), nullptr, nullptr, nullptr, params,
                                                            installRoot, false);
    }
    std::unique_ptr<common::IDownloader> realDownloader()
    {
        // Uses the base fixture's platform and scheduler, so its requests reach the local TLS
        // server.
        return common::IDownloader::create(*platform, scheduler->getTaskQueue("UnattendedUpdateDownloader"),
                                           common::ILogger::create("Downloader"));
    }

    // The name given in Content-Disposition; the tests expect the saved archive to carry it.
    std::string serve(std::string const& bytes, std::string const& name = "agent-2.0.zip")
    {
        return testing::serveFile(server, bytes, name);
    }

    // Downloads and waits for the outcome, which must come once.
    bool download(std::string const& url, std::string const& version)
    {
        // Counts callback calls, so the test can check that the outcome came exactly once.
        int calls = 0;
        bool result = false;
        controller->downloadUpdate(url, version, [&](bool ok) {
            ++calls;
            result = ok;
        });
        // Allows 60 s for the downloader's retries, then runs 50 ms more so that a second callback
        // would be caught.
        EXPECT_TRUE(runUntil([&] { return calls > 0; }, std::chrono::seconds(60)));
        runFor(std::chrono::milliseconds(50));
        EXPECT_EQ(calls, 1);
        return result;
    }

    std::vector<std::string> metrics(std::string const& tag) const
    {
        // The metric lines logged under kLogger with this tag.
        return testing::metricLines(log, kLogger, tag);
    }

    fs::path installRoot = root.path() / "Applications";
    MapLayer params{common::IParams::AccessLevel::ReadWrite};
    // Initialised after installRoot and params, which makeController reads; the order of member
    // declarations guarantees this.
    std::unique_ptr<UnattendedUpdateController> controller = makeController(realDownloader());
};

TEST_F(UpdateControllerTest, ADownloadLeavesItsVersionAndArchiveAndAFailureKeepsTheEarlierOnes)
{
    // The argument is ignored; the install root is returned.
    EXPECT_EQ(controller->selectSuitableFolder("ignored"), installRoot.string());
    ASSERT_TRUE(download(serve("first archive"), "2.0"));
    EXPECT_TRUE(controller->isUpdateAvailable());
    EXPECT_EQ(controller->getAvailableUpdateVersion(), "2.0");
    EXPECT_EQ(controller->getFileWithFullPath(), (installRoot / "agent-2.0.zip").string());
    EXPECT_EQ(fixtures::readFile(installRoot / "agent-2.0.zip"), "first archive");
    EXPECT_EQ(metrics("unattended-update-download-starting"),
              std::vector<std::string>{R"(info tag=unattended-update-download-starting, version="2.0")"});
    EXPECT_EQ(metrics("unattended-update-download-success"),
              std::vector<std::string>{R"(info tag=unattended-update-download-success, version="2.0")"});

    // The next download removes the old archive first; when it fails, what
    // was downloaded before is still what is reported.
    EXPECT_FALSE(download(server.tlsUrl("/updates/missing"), "3.0"));
    EXPECT_EQ(metrics("unattended-update-download-failed"),
              std::vector<std::string>{R"(info tag=unattended-update-download-failed, version="3.0")"});
    EXPECT_EQ(controller->getAvailableUpdateVersion(), "2.0");
    EXPECT_EQ(controller->getFileWithFullPath(), (installRoot / "agent-2.0.zip").string());
    EXPECT_FALSE(fs::exists(installRoot / "agent-2.0.zip"));
}

TEST_F(UpdateControllerTest, ASuccessWithoutAFileCountsAsAFailure)
{
    fixtures::TempDir elsewhere;
    fixtures::writeFile(elsewhere / "a.zip", "a");
    // The scripted downloader reports success with a file outside the install root; the reported
    // path is expected in the install root under the file's name.
    testing::ScriptedDownloader::Script script{.calls = {}, .ok = true, .file = elsewhere / "a.zip"};
    controller = makeController(std::make_unique<testing::ScriptedDownloader>(script));
    ASSERT_TRUE(download("https://updates.example/a", "2.0"));
    // Clearing the file makes the next scripted success carry no file.
    script.file.clear();
    EXPECT_FALSE(download("https://updates.example/b", "3.0"));
    EXPECT_EQ(controller->getAvailableUpdateVersion(), "2.0");
    EXPECT_EQ(controller->getFileWithFullPath(), (installRoot / "a.zip").string());
    ASSERT_EQ(script.calls.size(), 2u);
    // The second request still named the install root as its directory.
    EXPECT_EQ(script.calls[1].directory, installRoot);
}

TEST_F(UpdateControllerTest, OnlyArchivesDirectlyInTheInstallRootGoBeforeADownload)
{
    // Only a.zip should go: a lower-case .zip, a plain file, directly in the root. The upper-case
    // extension, the folder named c.zip, the archive nested inside it and the file without an
    // extension stay.
    fixtures::writeFile(installRoot / "a.zip", "old archive");
    fixtures::writeFile(installRoot / "b.ZIP", "other case");
    fs::create_directories(installRoot / "c.zip");
    fixtures::writeFile(installRoot / "c.zip" / "inner.zip", "in a folder");
    fixtures::writeFile(installRoot / "d", "no extension");
    ASSERT_TRUE(download(serve("new", "new.zip"), "2.0"));
    std::vector<std::string> names;
    // Lists the whole tree recursively, then sorts it, so the comparison does not depend on the
    // order of listing.
    for (auto const& entry : fs::recursive_directory_iterator(installRoot))
        names.push_back(fs::relative(entry.path(), installRoot).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.ZIP", "c.zip", "c.zip/inner.zip", "d", "new.zip"}));
}

TEST_F(UpdateControllerTest, AVersionThatNamesNoFolderOrAPlainAddressIsRefusedBeforeAnythingIsFetched)
{
    fixtures::writeFile(installRoot / "a.zip", "kept");
    std::string const url = serve("archive");
    struct Case {
        std::string name;
        std::string url;
        std::string version;
    };
    // Every case must fail before any request is made.
    std::vector<Case> const cases = {
        {"parent", url, ".."},
        {"self", url, "."},
        {"a path", url, "a/b"},
        {"empty", url, ""},
        {"a blank", url, "2.0 beta"},
        {"a backslash", url, "2.0\\x"},
        {"plain http", "http://" + url.substr(std::string("https://").size()), "2.0"},
        {"no scheme", url.substr(std::string("https://").size()), "2.0"},
        {"another scheme", "file:///etc/passwd", "2.0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(download(c.url, c.version));
    }
    // No request reached the server across all nine cases, and a.zip is intact, so each refusal
    // came before old archives were removed.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(fixtures::readFile(installRoot / "a.zip"), "kept");
    EXPECT_EQ(metrics("unattended-update-download-starting"), std::vector<std::string>{});
    EXPECT_FALSE(controller->isUpdateAvailable());

    // Dots inside a name are accepted; of these values, only exactly "." and ".." were refused
    // above.
    for (std::string version : {"2.0", "5.14.0.1361", "v2_beta-1", "..a", "a..b"})
        EXPECT_TRUE(isFolderSafeVersion(version)) << version;
    // The scheme is matched regardless of case.
    EXPECT_TRUE(isUpdateArchiveAddress("HTTPS://updates.example/a.zip"));
}

TEST_F(UpdateControllerTest, AnUpdateIsInProgressFromDownloadingToInstalling)
{
    // Pairs of a raw status value and the expected result: 1, 2 and 3 are in progress, while 0, 4
    // and -1 are not.
    std::vector<std::pair<int, bool>> const cases = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}, {-1, false}};
    for (auto const& [status, inProgress] : cases) {
        // Each value, -1 included, is cast in and read back unchanged.
        controller->setUpdateStatus(static_cast<Status>(status));
        EXPECT_EQ(controller->isUpdateInProgress(), inProgress) << status;
        EXPECT_EQ(controller->getUpdateStatus(), static_cast<Status>(status));
    }
    controller->setUpdateVersion("2.0");
    EXPECT_EQ(controller->getUpdateVersion(), "2.0");
    EXPECT_TRUE(controller->isUpdateAllowed());
}

TEST_F(UpdateControllerTest, TheFactoryMakesTheAgentsControllerForEitherModeAndNothingElse)
{
    using Type = UpdateControllerFactory::UpdateControllerType;
    // Both types give a controller that reports the application's main path, an idle status and no
    // update.
    for (auto type : {Type::Unattended, Type::CustomerAttendedApp}) {
        auto const made = UpdateControllerFactory::create(type, realDownloader(), params);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->selectSuitableFolder(""), common::util::getApplicationMainPath().string());
        EXPECT_EQ(made->getUpdateStatus(), Status::Idle);
        EXPECT_FALSE(made->isUpdateAvailable());
    }
    // 7 is neither listed type; the factory returns null and logs an assert error.
    EXPECT_EQ(UpdateControllerFactory::create(static_cast<Type>(7), realDownloader(), params), nullptr);
    EXPECT_TRUE(log.has("assert", "error", "Unknown update controller type"));
}

} // namespace
} // namespace corvale::unattended
