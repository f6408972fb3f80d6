// The unattended installer with real archives from the local backend: the
// agent unpacked into its folder under a temporary system root and its
// daemon run with the backend's arguments as separate arguments, and every
// refusal (a failed download, a file name that is no plain name, a corrupt
// archive, a daemon without a valid signature, a failing registration, an
// unusable company id or argument text) with its message and nothing left
// outside the download folder. The archives are made by the test with zip,
// their daemon a small script signed with throwaway certificates.
#include "service/installer/unattended_installer.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "codesign/sign.h"
#include "codesign/test_pki.h"
#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "common/util/file_security.h"
#include "downloader/downloader.h"
#include "fixtures/child_process.h"
#include "network_client_test.h"

namespace corvale::service {
namespace {

namespace fs = std::filesystem;

// The bundle folder at the archive's top.
constexpr char kBundle[] = "BrivantRemoteSupportUnattended.app";
// The daemon's path relative to the unpack folder. The tests expect it under the agent folder as
// well.
constexpr char kDaemonInBundle[] =
    "BrivantRemoteSupportUnattended.app/Contents/MacOS/BrivantRemoteSupportUnattendedDaemon";

// Writes the arguments it was given, one a line, beside itself, and ends
// with the exit code FIXTURE_DAEMON_EXIT names (0 without it).
constexpr char kDaemonScript[] = "#!/bin/sh\n"
                                 "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                                 "exit \"${FIXTURE_DAEMON_EXIT:-0}\"\n";

// Reads a whole file as bytes. A file that can't be opened reads as empty.
std::string contentOf(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry under `folder` (folders too), relative to it, sorted.
std::vector<std::string> entriesUnder(fs::path const& folder)
{
    std::vector<std::string> entries;
    std::error_code error;
    // The error_code form: a missing folder gives an empty list instead of an exception, and the
    // walk stops at the first error.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        entries.push_back(fs::relative(it->path(), folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

struct Result {
    // Counts callback calls, so a second report or none at all shows.
    int calls = 0;
    bool success = false;
    // "unset" tells a callback that never ran from one that passed an empty message.
    std::string message = "unset";
};

class UnattendedInstallerTest : public NetworkClientTest {
protected:
    // The downloader's retries, two seconds apart, pass in a tenth of that.
    UnattendedInstallerTest() : NetworkClientTest(20) {}

    // Ends the installer in the destructor body, before any member, the trust store setting among
    // them, is destroyed.
    ~UnattendedInstallerTest() override { installer.reset(); }

    void SetUp() override
    {
        NetworkClientTest::SetUp();
        // `pki` is made during member initialisation. Without it every test stops here.
        ASSERT_TRUE(pki) << "cannot make the test certificates";
    }

    // How the archive's daemon is signed; or, with the last two, a link (the
    // daemon itself, or its folder) to a validly signed program elsewhere.
    enum class Signature { Valid, None, Tampered, OtherSigner, LinkToSignedFile, FolderLinkToSignedFile };

    // The agent's archive: its bundle with the fixture daemon signed as asked.
    std::string agentArchive(Signature signature)
    {
        // Numbers each archive, so each gets its own folder under `work`.
        static int made = 0;
        const fs::path folder = work.path() / ("archive-" + std::to_string(++made));
        const fs::path daemon = folder / kDaemonInBundle;
        fs::create_directories(daemon.parent_path());
        fixtures::writeScript(daemon, kDaemonScript);
        fixtures::writeFile(folder / kBundle / "Contents" / "Info.plist", "<plist>agent</plist>\n");
        // Mode 0666, so the test can see that the installer doesn't keep the archive's mode.
        fs::permissions(folder / kBundle / "Contents" / "Info.plist", fs::perms(0666));
        std::string error;
        switch (signature) {
        case Signature::Valid:
            EXPECT_TRUE(codesign::sign(daemon, pki->signer, error)) << error;
            break;
        case Signature::Tampered:
            EXPECT_TRUE(codesign::sign(daemon, pki->signer, error)) << error;
            // Signed first, then rewritten, so the signature no longer matches the content.
            fixtures::writeScript(daemon, std::string(kDaemonScript) + "# changed\n");
            break;
        case Signature::OtherSigner:
            // Signed with a certificate from the same test authority under another name and
            // organisation.
            EXPECT_TRUE(codesign::sign(
                daemon, codesign::issue(pki->authority, {.commonName = "Other", .organisation = "Other Ltd"}).value(),
                error))
                << error;
            break;
        case Signature::None:
            break;
        case Signature::LinkToSignedFile:
        case Signature::FolderLinkToSignedFile: {
            // A signed copy of the daemon outside the bundle.
            const fs::path elsewhere = folder / "elsewhere" / daemon.filename();
            fs::create_directories(elsewhere.parent_path());
            fixtures::writeScript(elsewhere, kDaemonScript);
            EXPECT_TRUE(codesign::sign(elsewhere, pki->signer, error)) << error;
            // Depending on the case, the daemon or its folder is replaced by a link to the signed
            // copy or its folder.
            const fs::path link = signature == Signature::LinkToSignedFile ? daemon : daemon.parent_path();
            fs::remove_all(link);
            fs::create_symlink(signature == Signature::LinkToSignedFile ? elsewhere : elsewhere.parent_path(), link);
            break;
        }
        }
        const fs::path archive = folder / "agent.zip";
        // Links are stored as links.
        fixtures::ChildProcess zip({"/usr/bin/zip", "-q", "-r", "-y", archive.string(), kBundle}, folder / "zip.log",
                                   folder);
        // On failure, zip's own output is shown.
        EXPECT_EQ(zip.wait(), 0) << contentOf(folder / "zip.log");
        return contentOf(archive);
    }

    // An archive of exactly these entries.
    std::string archiveOf(std::vector<archive::fixtures::Entry> const& entries)
    {
        // Numbers each archive, so its file name is new.
        static int made = 0;
        const fs::path file = work.path() / ("entries-" + std::to_string(++made) + ".zip");
        archive::fixtures::writeZip(file, entries);
        return contentOf(file);
    }

    // Serves `bytes` as the installer under `contentDisposition`.
    std::string serve(std::string const& bytes,
                      std::string const& contentDisposition = "attachment; filename=agent.zip")
    {
        static int served = 0;
        // Each call gets its own path, so an earlier route is not replaced.
        const std::string path = "/installers/" + std::to_string(++served);
        backend::Reply reply{.body = bytes};
        reply.headers.set("Content-Disposition", contentDisposition);
        server.route("GET", path, reply);
        return server.tlsUrl(path);
    }

    std::unique_ptr<UnattendedInstaller> makeInstaller(std::string const& companyId)
    {
        // The downloader runs on its own task queue. Files are fetched into `downloads` and
        // unpacked under the standard base folder.
        return std::make_unique<UnattendedInstaller>(
            common::IDownloader::create(*platform, scheduler->getTaskQueue("UnattendedDownloader"),
                                        common::ILogger::create("Downloader")),
            companyId, UnattendedInstaller::Folders{downloads, UnattendedInstaller::Folders::standard().base});
    }

    Result install(std::string const& url, std::string const& arguments)
    {
        Result result;
        installer->installUnattended(url, arguments, [&result](bool success, std::string const& message) {
            ++result.calls;
            result.success = success;
            result.message = message;
        });
        // Waits up to a minute for the callback, then 100 ms more, so that a second call would be
        // counted.
        EXPECT_TRUE(runUntil([&] { return result.calls > 0; }, std::chrono::seconds(60)));
        runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(result.calls, 1);
        return result;
    }

    // Everything under the system root but the download folder.
    std::vector<std::string> outsideDownloads() const
    {
        std::vector<std::string> outside;
        // Only names starting with "Applications", which is the download folder, are left out.
        for (auto const& entry : entriesUnder(root.path()))
            if (!entry.starts_with("Applications"))
                outside.push_back(entry);
        return outside;
    }

    fixtures::TempDir work;
    // Named after the first accepted signer, so its signer's certificates are accepted. Declared
    // after `work`, whose path it needs.
    std::optional<codesign::TestPki> pki =
        codesign::TestPki::create(work.path(), common::util::toString(common::util::acceptedSigners().front()));
    // An empty value when no certificates could be made.
    fixtures::ScopedEnv trust{"HELMORA_CODE_SIGNING_TRUST_STORE", pki ? pki->trustStore.string() : ""};
    fs::path downloads = root.path() / "Applications";
    fs::path agents = root.path() / "Library/Application Support/BrivantRemoteSupportUnattended";
    // Every test starts with an installer for company id "acme01". A test that needs another id
    // makes its own.
    std::unique_ptr<UnattendedInstaller> installer = makeInstaller("acme01");
};

TEST_F(UnattendedInstallerTest, UnpacksTheAgentIntoItsFolderAndRunsItsDaemonWithTheArguments)
{
    // What the folder holds already stays, unless the archive brings it anew.
    fs::create_directories(agents / "acme01" / kBundle);
    fixtures::writeFile(agents / "acme01" / "keep.txt", "kept");
    fixtures::writeFile(agents / "acme01" / kBundle / "stale.txt", "old bundle");

    // Double spaces, quotes and shell characters. The expected lines show that the text is split
    // into words, quotes only group words, and no shell interprets ';' or '$('.
    const std::string arguments = R"(-CompanyId acme01  -Name "Acme Ltd" -Token 'x; touch pwned' $(touch pwned2) )";
    const std::string url = serve(agentArchive(Signature::Valid));
    // With umask 0, the archive's 0666 would survive unpacking. The 0644 checked below comes from
    // the installer.
    fixtures::ScopedUmask umask(0); // the archive's modes as they are
    auto const result = install(url, arguments);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "");

    const fs::path daemon = agents / "acme01" / kDaemonInBundle;
    // "-regsvc" comes first. "$(touch pwned2)" splits at its space into two plain arguments.
    EXPECT_EQ(contentOf(daemon.string() + ".args"),
              "-regsvc\n-CompanyId\nacme01\n-Name\nAcme Ltd\n-Token\nx; touch pwned\n$(touch\npwned2)\n");
    EXPECT_EQ(contentOf(agents / "acme01" / kBundle / "Contents" / "Info.plist"), "<plist>agent</plist>\n");
    EXPECT_EQ(fixtures::fileMode(agents / "acme01" / kBundle / "Contents" / "Info.plist"), 0644u)
        << "the archive's mode 0666 is not kept";
    EXPECT_FALSE(fs::exists(agents / "acme01" / kBundle / "stale.txt")) << "the bundle is replaced";
    EXPECT_EQ(contentOf(agents / "acme01" / "keep.txt"), "kept");
    // Only the archive stays in the download folder.
    EXPECT_EQ(entriesUnder(downloads), std::vector<std::string>{"agent.zip"}) << "the unpack folder is gone";
    // No file named with "pwned" anywhere means no shell ran the arguments.
    for (auto const& entry : entriesUnder(root.path()))
        EXPECT_EQ(entry.find("pwned"), std::string::npos) << entry;
    // The last request carries this fixed User-Agent.
    EXPECT_TRUE(server.requests().all().back().headers.value("User-Agent") == "Mac OS X 10_13_6");
}

TEST_F(UnattendedInstallerTest, WithoutACompanyIdTheAgentGoesIntoTheProductFolderItself)
{
    installer = makeInstaller("");
    auto const result = install(serve(agentArchive(Signature::Valid)), "");
    ASSERT_TRUE(result.success) << result.message;
    // Without a company id, the daemon lies directly in the agent folder and gets only "-regsvc".
    EXPECT_EQ(contentOf(agents / (std::string(kDaemonInBundle) + ".args")), "-regsvc\n");
}

TEST_F(UnattendedInstallerTest, RefusalsSayWhatFailedAndLeaveNothingOutsideTheDownloadFolder)
{
    const fs::path archive = downloads / "agent.zip";
    // The daemon's path in quotes, as refusal messages show it.
    const std::string daemon = "\"" + (agents / "acme01" / kDaemonInBundle).string() + "\"";
    struct Case {
        std::string name;
        std::function<std::string()> url;
        std::string prefix; // of the message
        std::string suffix;
    };
    const std::vector<Case> cases = {
        {"download fails", [&] { return server.tlsUrl("/installers/missing"); },
         "Failed to download unattended installer", ""},
        {"a path for a file name",
         [&] {
             // The file name in the header is a path leading out of the download folder, and is
             // refused at download.
             return serve(agentArchive(Signature::Valid), "attachment; filename=\"../Library/Application "
                                                          "Support/BrivantRemoteSupportUnattended/x.zip\"");
         },
         "Failed to download unattended installer", ""},
        {"corrupt archive", [&] { return serve("PK\3\4 this is no zip archive"); },
         archive.string() + " test failed with exit code: ", ""},
        {"unsigned daemon", [&] { return serve(agentArchive(Signature::None)); },
         daemon + " has no valid code signature", ""},
        {"daemon changed after signing", [&] { return serve(agentArchive(Signature::Tampered)); },
         daemon + " has no valid code signature", ""},
        {"daemon signed by somebody else", [&] { return serve(agentArchive(Signature::OtherSigner)); },
         daemon + " has no valid code signature", ""},
        {"an entry that leaves the unpack folder", [&] { return serve(archiveOf({{"../x", "x"}})); },
         "\"" + archive.string() + "\" -d \"", " refused: an entry's name has a \"..\" part"},
        {"a link in the archive",
         [&] {
             // The bundle's Contents entry is a link to /etc, and is refused as a link.
             return serve(archiveOf({{kBundle + std::string("/"), "", archive::fixtures::Entry::Kind::Folder, 0755},
                                     {kBundle + std::string("/Contents"), "/etc",
                                      archive::fixtures::Entry::Kind::Link, 0777}}));
         },
         "\"" + archive.string() + "\" -d \"", " refused: an entry is a symbolic link"},
        // The listing check refuses a linked daemon before anything is unpacked.
        {"daemon a link to a signed file", [&] { return serve(agentArchive(Signature::LinkToSignedFile)); },
         "\"" + archive.string() + "\" -d \"", " refused: an entry is a symbolic link"},
        {"daemon's folder a link", [&] { return serve(agentArchive(Signature::FolderLinkToSignedFile)); },
         "\"" + archive.string() + "\" -d \"", " refused: an entry is a symbolic link"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty download folder.
        fs::remove_all(downloads);
        auto const result = install(c.url(), "-CompanyId acme01");
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.message.starts_with(c.prefix)) << result.message;
        EXPECT_TRUE(result.message.ends_with(c.suffix)) << result.message;
        // Nothing appears under the system root outside the download folder.
        EXPECT_EQ(outsideDownloads(), std::vector<std::string>{});
        for (auto const& entry : entriesUnder(downloads))
            EXPECT_EQ(entry, "agent.zip") << "no unpack folder is left";
    }
    // No program the links named was run.
    for (auto const& entry : entriesUnder(work.path()))
        EXPECT_FALSE(entry.ends_with(".args")) << entry;
}

TEST_F(UnattendedInstallerTest, AFailingRegistrationReportsItsCommandAndExitCode)
{
    // The fixture daemon exits with code 3.
    fixtures::ScopedEnv exitCode{"FIXTURE_DAEMON_EXIT", "3"};
    auto const result = install(serve(agentArchive(Signature::Valid)), "-CompanyId acme01 -Name \"Acme Ltd\"");
    EXPECT_FALSE(result.success);
    // The message shows the daemon's path in quotes, the arguments joined again with quotes around
    // the one holding a space, and the exit code.
    EXPECT_EQ(result.message, "\"" + (agents / "acme01" / kDaemonInBundle).string() +
                                  "\" -regsvc -CompanyId acme01 -Name \"Acme Ltd\" failed with exit code: 3");
}

TEST_F(UnattendedInstallerTest, AnUnusableCompanyIdOrArgumentTextOrDestinationIsRefused)
{
    struct Case {
        std::string name;
        std::string companyId;
        std::string arguments;
        std::string message;
        bool downloads; // whether the archive is fetched before the refusal
    };
    // The first three cases are refused before anything is fetched. In the last, a plain file
    // occupies the agent folder's place, so the refusal comes only after the download.
    const std::vector<Case> cases = {
        {"company id with a path", "../evil", "", "unable to create destionation folder", false},
        {"company id with a separator", "a/b", "", "unable to create destionation folder", false},
        {"argument text that does not split", "acme01", R"(-Name a\q)",
         R"(registration arguments are not a command line: -Name a\q)", false},
        {"a file where the folder goes", "acme01", "", "unable to create destionation folder", true},
    };
    // One archive, served once for every case.
    const std::string url = serve(agentArchive(Signature::Valid));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts only its own requests.
        server.requests().clear();
        if (c.downloads) {
            fs::create_directories(agents.parent_path());
            // A regular file where the agent folder must be created.
            fixtures::writeFile(agents, "in the way");
        }
        // A new installer for each case, with the case's company id.
        installer = makeInstaller(c.companyId);
        Result result;
        installer->installUnattended(url, c.arguments, [&result](bool success, std::string const& message) {
            ++result.calls;
            result.success = success;
            result.message = message;
        });
        if (!c.downloads) {
            // A refusal before the download must reach the callback inside installUnattended
            // itself.
            EXPECT_EQ(result.calls, 1) << "refused inside the call";
        }
        ASSERT_TRUE(runUntil([&] { return result.calls > 0; }, std::chrono::seconds(30)));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
        // One request when the archive was fetched, none otherwise.
        EXPECT_EQ(server.requests().size(), c.downloads ? 1u : 0u);
    }
}

} // namespace
} // namespace corvale::service
