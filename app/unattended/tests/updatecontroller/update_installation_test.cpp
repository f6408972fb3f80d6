// Installing a downloaded version: the swap in a temporary install root with
// real archives (signed under a throwaway authority), the real unzip and the
// real signature check; the file operations of the swap fail where a test
// asks, since a test running as root passes every folder's mode.
#include <cerrno>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "unattended/updatecontroller/unattended_update_controller.h"
#include "update_fixtures.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;
using testing::kBundle;
using testing::UpdateArchives;

// The real operations, but a call the test names fails with its error.
class FailingFileOperations final : public IInstallFileOperations {
public:
    // One injected failure: a call fails only when both its operation name and its path match, and
    // `error` is an errno value returned in the system category, so EACCES shows in the
    // controller's log as "(system:13) Permission denied".
    struct Failure {
        std::string operation; // "makeFolder", "rename", "exchange", "flush"
        fs::path path;         // the folder made or flushed, the rename's source, the exchange's first name
        int error;
    };

    // An empty optional makes every call go straight to the real operations.
    explicit FailingFileOperations(std::optional<Failure> failure) : failure_(std::move(failure)) {}

    std::error_code makeFolder(fs::path const& folder, unsigned mode) override
    {
        // The check comes before the real call, so a failed call leaves nothing done on disk.
        if (fails("makeFolder", folder))
            return {failure_->error, std::system_category()};
        return real_->makeFolder(folder, mode);
    }
    std::error_code rename(fs::path const& from, fs::path const& to) override
    {
        if (fails("rename", from))
            return {failure_->error, std::system_category()};
        return real_->rename(from, to);
    }
    std::error_code exchange(fs::path const& first, fs::path const& second) override
    {
        if (fails("exchange", first))
            return {failure_->error, std::system_category()};
        return real_->exchange(first, second);
    }
    std::error_code flush(fs::path const& path) override
    {
        if (fails("flush", path))
            return {failure_->error, std::system_category()};
        return real_->flush(path);
    }
    // removeAll is never made to fail, so the controller's cleanup of the unpack and holding
    // folders runs for real in every case; the table test depends on this when it expects only the
    // bundle and the archive to be left.
    std::error_code removeAll(fs::path const& path) override { return real_->removeAll(path); }

private:
    // Paths are compared as fs::path values, element by element, so a case must spell the path
    // exactly as the controller builds it, for example root / "2.0" for the unpack folder.
    bool fails(std::string const& operation, fs::path const& path) const
    {
        return failure_ && failure_->operation == operation && failure_->path == path;
    }

    std::optional<Failure> failure_;
    // Each instance makes its own real operations through the factory and forwards the calls it
    // does not fail to them.
    std::unique_ptr<IInstallFileOperations> real_ = IInstallFileOperations::create();
};

// The real operations, with a look at the install root after every move, as
// a process killed right then would leave it.
class WatchedFileOperations final : public IInstallFileOperations {
public:
    // The look runs after each rename and exchange, whatever the result, so a failed move is
    // observed too. Only those two calls can change which bundle sits at the bundle's path.
    explicit WatchedFileOperations(std::function<void()> afterMove) : afterMove_(std::move(afterMove)) {}

    std::error_code makeFolder(fs::path const& folder, unsigned mode) override
    {
        return real_->makeFolder(folder, mode);
    }
    std::error_code rename(fs::path const& from, fs::path const& to) override
    {
        auto const error = real_->rename(from, to);
        afterMove_();
        return error;
    }
    std::error_code exchange(fs::path const& first, fs::path const& second) override
    {
        auto const error = real_->exchange(first, second);
        afterMove_();
        return error;
    }
    std::error_code flush(fs::path const& path) override { return real_->flush(path); }
    std::error_code removeAll(fs::path const& path) override { return real_->removeAll(path); }

private:
    std::function<void()> afterMove_;
    std::unique_ptr<IInstallFileOperations> real_ = IInstallFileOperations::create();
};

// Every entry directly in `folder`, sorted.
std::vector<std::string> namesIn(fs::path const& folder)
{
    // Sorting makes the comparison independent of directory iteration order. The expected list
    // {kBundle, "update.zip"} is already sorted, because 'B' comes before 'u'.
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateInstallationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the test certificates no archive can be signed, so every test stops here.
        ASSERT_TRUE(archives.ready()) << "cannot make the test certificates";
        fs::create_directories(root);
    }

    // `calls` counts done callbacks, so a test can tell that done came exactly once and not zero
    // or two times.
    struct Outcome {
        int calls = 0;
        bool ok = false;
    };

    // Downloads `archive` into the install root as version `version` and
    // installs it with `fileOperations`.
    Outcome install(fs::path const& archive, std::unique_ptr<IInstallFileOperations> fileOperations,
                    std::string const& version = "2.0")
    {
        // The scripted downloader copies this archive, under its own file name, into the folder
        // the controller asks for. The cases expect that folder to be the install root, giving
        // root / "update.zip".
        script.file = archive;
        // A new controller for each install, so no state from the previous case carries over into
        // the next one.
        controller = std::make_unique<UnattendedUpdateController>(
            std::make_unique<testing::ScriptedDownloader>(script), nullptr, nullptr,
            std::make_unique<SignatureCheck>(), params, root, false, std::move(fileOperations));
        bool downloaded = false;
        // The scripted downloader calls back before downloadUpdate returns, so `downloaded` is
        // already set on the next line.
        controller->downloadUpdate("https://updates.example/agent.zip", version, [&](bool ok) { downloaded = ok; });
        EXPECT_TRUE(downloaded);
        Outcome outcome;
        // After done, whether the install succeeded or failed, the controller must report no
        // pending update and an empty file path.
        controller->installUpdate(L"", false,
                                  [&](bool ok) {
                                      ++outcome.calls;
                                      outcome.ok = ok;
                                  },
                                  {});
        EXPECT_EQ(outcome.calls, 1) << "done comes once, before installUpdate returns";
        EXPECT_FALSE(controller->isUpdateAvailable());
        EXPECT_EQ(controller->getFileWithFullPath(), "");
        return outcome;
    }

    // Reads the marker that writeBundle wrote, for example "bundle 1.0\n", which tells which
    // version sits at the bundle's path.
    std::string installedMarker() const { return ::fixtures::readFile(root / kBundle / "Contents" / "version"); }

    // The real signature check, through the component the controller takes.
    class SignatureCheck final : public IFileSecurityValidator {
    public:
        // Forwards to the library's real check, so the unsigned, untrusted-signer and
        // wrong-top-level archives are rejected by actual verification.
        std::unique_ptr<common::util::IFileSecurityContext>
        validateFileSecurity(boost::filesystem::path const& path) override
        {
            return common::util::validateFileSecurity(path);
        }
    };

    ::fixtures::TempDir work;
    ::fixtures::LogCapture log;
    // Members are initialised in declaration order: `work` is declared first, so its folder exists
    // before `archives` and `root` are built from it. `root` itself is only created in SetUp.
    UpdateArchives archives{work.path()};
    fs::path const root = work / "Applications";
    MapLayer params{common::IParams::AccessLevel::ReadWrite};
    testing::ScriptedDownloader::Script script;
    std::unique_ptr<UnattendedUpdateController> controller;
};

TEST_F(UpdateInstallationTest, TheNewBundleTakesThePlaceOfTheOldOneOrTheOldOneStays)
{
    using Kind = UpdateArchives::Kind;
    using Failure = FailingFileOperations::Failure;
    struct Case {
        std::string name;
        Kind kind;
        std::function<void()> before; // what the install root holds besides the bundle and the archive
        std::optional<Failure> failure;
        std::string error; // empty: success
    };
    // The controller unpacks into a folder named after the version and keeps the old bundle in
    // "old". The failure cases match these exact paths.
    fs::path const unpack = root / "2.0";
    fs::path const old = root / "old";
    fs::path const archive = root / "update.zip"; // where it arrives
    // `error` is compared only as a prefix of the failure metric's text. In the unzip case this
    // leaves the exit code open.
    std::vector<Case> const cases = {
        {"success", Kind::Signed, {}, {}, ""},
        {"success reusing leftover folders", Kind::Signed,
         [&] {
             fs::create_directories(unpack);
             fs::create_directories(old);
         },
         {}, ""},
        {"unpack folder not made", Kind::Signed, {}, Failure{"makeFolder", unpack, EACCES},
         "Cannot create unzip folder: (system:13) Permission denied"},
        {"holding folder not made", Kind::Signed, {}, Failure{"makeFolder", old, ENOSPC},
         "Cannot create old folder: (system:28) No space left on device"},
        {"not a zip", Kind::NotAZip, {}, {}, "Broken archive"},
        {"an entry ../x", Kind::ParentEntry, {}, {}, "Broken archive"},
        {"a link", Kind::Link, {}, {}, "Broken archive"},
        {"a file where the unpack folder goes", Kind::Signed, [&] { ::fixtures::writeFile(unpack, "in the way"); },
         {}, "`unzip -q -o '" + archive.string() + "' -d '" + unpack.string() + "'` failed with exit code: "},
        {"unsigned", Kind::Unsigned, {}, {}, "update verification failed, because of an invalid signature"},
        {"signed under an untrusted authority", Kind::UntrustedSigner, {}, {},
         "update verification failed, because of an invalid signature"},
        {"wrong top level", Kind::WrongTopLevel, {}, {},
         "update verification failed, because of an invalid signature"},
        {"new bundle not written to the disk", Kind::Signed, {}, Failure{"flush", unpack / kBundle, EIO},
         "Input/output error"},
        {"new bundle not moved into the holding folder", Kind::Signed, {},
         Failure{"rename", unpack / kBundle, EXDEV}, "Invalid cross-device link"},
        {"a file system that cannot swap", Kind::Signed, {}, Failure{"exchange", old / kBundle, EINVAL},
         "Invalid argument"},
    };
    // Each case starts from a fresh root holding version 1.0, so no case sees another case's
    // leftovers. `before` then adds whatever extra entries that case needs.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        UpdateArchives::writeBundle(root / kBundle, "1.0");
        if (c.before)
            c.before();
        // Clearing the log makes the metric checks count only this case's lines.
        log.clear();

        // The archive is made in work; the downloader then copies it into root.
        auto const outcome =
            install(archives.make(c.kind, "update.zip"), std::make_unique<FailingFileOperations>(c.failure));
        bool const succeeds = c.error.empty();
        EXPECT_EQ(outcome.ok, succeeds);
        // A failure at any step must leave the 1.0 marker in place; only a success shows 2.0.
        EXPECT_EQ(installedMarker(), UpdateArchives::markerOf(succeeds ? "2.0" : "1.0"));
        EXPECT_TRUE(fs::exists(root / kBundle / "Contents" / "MacOS" / "BrivantRemoteSupportUnattendedDaemon"));
        // Success and every failure must leave exactly the bundle and the downloaded archive in
        // root.
        EXPECT_EQ(namesIn(root), (std::vector<std::string>{kBundle, "update.zip"}))
            << "the unpack and holding folders are gone, the archive stays";
        // Nothing named x may appear beside the install root.
        EXPECT_FALSE(fs::exists(work / "x"));

        // Exactly one starting metric is expected in every case, including failures before
        // unpacking, naming updaterVersion "1" and version "2.0".
        auto const starting = testing::metricLines(log, "UnattendedUpdateController", "unattended-update-install-starting");
        EXPECT_EQ(starting, (std::vector<std::string>{
                                R"(info tag=unattended-update-install-starting, updaterVersion="1", version="2.0")"}));
        auto const failed = testing::metricLines(log, "UnattendedUpdateController", "unattended-update-install-failed");
        if (succeeds) {
            EXPECT_EQ(failed, std::vector<std::string>{});
        } else {
            // Exactly one failure metric; its error text is checked by prefix and its version
            // fields by suffix.
            ASSERT_EQ(failed.size(), 1u);
            std::string const prefix = "error tag=unattended-update-install-failed, error=\"" + c.error;
            EXPECT_TRUE(failed[0].starts_with(prefix)) << failed[0];
            EXPECT_TRUE(failed[0].ends_with(R"(", updaterVersion="1", version="2.0")")) << failed[0];
        }
    }
}

TEST_F(UpdateInstallationTest, AfterEveryMoveTheBundlesPathHoldsAWholeBundle)
{
    UpdateArchives::writeBundle(root / kBundle, "1.0");
    fs::path const program = root / kBundle / "Contents" / "MacOS" / "BrivantRemoteSupportUnattendedDaemon";
    // A look records "none" when the daemon program is missing. The loop below fails if any look
    // saw "none" or a marker other than 1.0 or 2.0.
    std::vector<std::string> seen; // the installed version after each move, "none" without a whole bundle
    auto const look = [&] { seen.push_back(fs::exists(program) ? installedMarker() : "none"); };

    ASSERT_TRUE(install(archives.make(UpdateArchives::Kind::Signed, "update.zip"),
                        std::make_unique<WatchedFileOperations>(look))
                    .ok);
    // Ensures at least one move was observed; without it the loop below would check nothing.
    ASSERT_FALSE(seen.empty());
    for (auto const& installed : seen)
        EXPECT_TRUE(installed == UpdateArchives::markerOf("1.0") || installed == UpdateArchives::markerOf("2.0"))
            << installed;
    // The last move must leave the new version in place.
    EXPECT_EQ(seen.back(), UpdateArchives::markerOf("2.0"));
}

TEST_F(UpdateInstallationTest, ABrokenArchiveIsLoggedWithItsPathAndAMissingBundleFailsTheSwap)
{
    UpdateArchives::writeBundle(root / kBundle, "1.0");
    EXPECT_FALSE(install(archives.make(UpdateArchives::Kind::NotAZip, "broken.zip"), nullptr).ok);
    // The broken archive is logged with its full path in the install root, followed by the exit
    // code.
    EXPECT_TRUE(log.has("UnattendedUpdateController", "error",
                        "Broken archive " + (root / "broken.zip").string() + ", exitCode: "));

    // Second half: with no installed bundle, the swap fails with ENOENT's text and root gets no
    // bundle.
    fs::remove_all(root / kBundle);
    log.clear();
    EXPECT_FALSE(install(archives.make(UpdateArchives::Kind::Signed, "update.zip"), nullptr).ok);
    EXPECT_FALSE(fs::exists(root / kBundle)) << "nothing is put where no bundle was";
    auto const failed = testing::metricLines(log, "UnattendedUpdateController", "unattended-update-install-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("error=\"No such file or directory\""), std::string::npos) << failed[0];
}

TEST_F(UpdateInstallationTest, UnpackedFilesAreNotLeftWritableByOthers)
{
    ::fixtures::ScopedUmask umask(0); // the archive's modes as they are
    UpdateArchives::writeBundle(root / kBundle, "1.0");
    // Modes are not signed: the archive may say what it likes.
    auto entries = archives.entries(UpdateArchives::Kind::Signed);
    for (auto& entry : entries)
        if (entry.name.ends_with("Contents/version"))
            entry.mode = 0666;
    archive::fixtures::writeZip(work / "update.zip", entries);
    ASSERT_TRUE(install(work / "update.zip", nullptr).ok);
    // 0666 must end as 0644: the write bits for group and others are removed.
    EXPECT_EQ(::fixtures::fileMode(root / kBundle / "Contents" / "version"), 0644u);
}

} // namespace
} // namespace corvale::unattended
