// The applet controller in a temporary working folder, over a cache that
// hands over what each case prepared: real applet archives (the bundle signed
// under a throwaway authority the test trusts, its daemon a small program
// that records how it was started), the real unpacking and signature check,
// and the bundle's extended attribute from a stand-in.
#include <sys/stat.h>

#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "codesign/sign.h"
#include "codesign/test_pki.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/encoding.h"
#include "common/util/file_security.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "osapi/extended_attributes.h"
#include "service-runtime/params/json_params.h"
#include "unattended/applet/applet_cache.h"
#include "unattended/applet/applet_controller.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;

// Hands each request the package and parameters the test set, at once.
class PreparedCache final : public IAppletCache {
public:
    // What a case prepares for the cache, and a log of the requests the controller makes of it.
    // Each request adds one line of text, and the lines keep the order of the requests.
    struct Prepared {
        fs::path package;
        std::string params;
        std::vector<std::string> calls;
    };
    // Only a reference is kept. The fixture declares `prepared` before `controller`, so it
    // outlives the cache the controller owns.
    explicit PreparedCache(Prepared& prepared) : prepared_(prepared) {}

    void download(std::string const& fallbackUrl, std::string const& appletUrl, std::string const& paramsUrl,
                  std::string const& version, Completion completion) override
    {
        // The request is recorded before the completion runs. Tests can then check the exact URLs
        // and version passed in.
        prepared_.calls.push_back("download " + fallbackUrl + " " + appletUrl + " " + paramsUrl + " " + version);
        // The completion runs at once, inside the call, with whatever the case set. An empty
        // package path is how the "no package" case reaches the controller.
        completion(prepared_.package, prepared_.params);
    }
    void downloadAppletOnly(std::string const& appletUrl, std::string const& version) override
    {
        // Nothing completes here. The controller gets no package to unpack, and
        // AnUpdateOnlyFillsTheCache checks that no extraction folder appears.
        prepared_.calls.push_back("downloadAppletOnly " + appletUrl + " " + version);
    }
    void downloadParamsOnly(std::string const& paramsUrl, Completion completion) override
    {
        prepared_.calls.push_back("downloadParamsOnly " + paramsUrl);
        // Only parameters come back, with an empty package path. An empty `params` string plays a
        // failed download in the session-parameter cases.
        completion({}, prepared_.params);
    }

private:
    Prepared& prepared_;
};

// The attribute a bundle carries, wherever it was unpacked.
class BundleAttributes final : public osapi::IExtendedAttributes {
public:
    boost::system::result<std::string> read(fs::path const& path, std::string const& name) const override
    {
        // Only the file name is logged, not the full path. The expected entry is then the bundle's
        // name, whatever extraction folder it was unpacked into.
        reads.push_back(path.filename().string() + " " + name);
        // An unset value answers ENODATA, as a missing attribute would.
        if (!value)
            return boost::system::error_code(ENODATA, boost::system::system_category());
        return *value;
    }
    // The controller only reads.
    boost::system::result<void> write(fs::path const&, std::string const&, std::string const&) const override
    {
        return boost::system::error_code(EPERM, boost::system::system_category());
    }
    // Unset means the bundle carries no parameters attribute.
    std::optional<std::string> value;
    // This is mutable because `read` is a const override and still records each call.
    mutable std::vector<std::string> reads;
};

class AppletControllerTest : public ::testing::Test {
protected:
    enum class Signature { Valid, None, Untrusted };

    // `pki` is built in its member initialiser. Stop here if that failed, because `makeApplet`
    // dereferences it.
    void SetUp() override { ASSERT_TRUE(pki.has_value()) << "cannot make the test certificates"; }

    // An applet archive whose daemon is the recording program.
    fs::path makeApplet(std::string const& name, Signature signature)
    {
        // Each name gets its own tree under `work`, so two archives made in one test never share
        // files.
        const fs::path tree = work / ("tree-" + name);
        const fs::path bundle = tree / kAppletBundleName;
        fs::create_directories(bundle / "Contents/MacOS");
        // The recording program is copied in under the daemon's name. Running the "daemon"
        // therefore writes the record the tests read.
        fs::copy_file(RECORDING_APPLET_DAEMON_PATH, bundle / "Contents/MacOS" / kAppletDaemonName);
        std::string error;
        if (signature == Signature::Valid) {
            EXPECT_TRUE(codesign::sign(bundle, pki->signer, error)) << error;
        } else if (signature == Signature::Untrusted) {
            auto const signer = codesign::issue(pki->untrustedAuthority, {.commonName = "Untrusted",
                                                                          .organisation = organisation()});
            EXPECT_TRUE(signer && codesign::sign(bundle, *signer, error)) << error;
        }
        const fs::path archive = work / (name + ".zip");
        // The entries are rooted at the bundle's name, so the archive unpacks to a single bundle
        // folder.
        archive::fixtures::writeZip(archive, archive::fixtures::entriesOf(tree, kAppletBundleName));
        return archive;
    }

    void makeController()
    {
        controller = std::make_unique<AppletController>(
            scheduler->getTaskQueue("AppletController"), std::make_unique<PreparedCache>(prepared), agentParams,
            common::ILogger::create("AppletController"),
            AppletController::Options{.workingFolder = workingFolder, .extendedAttributes = &attributes});
    }

    // Starts the applet and runs the controller's task.
    void start()
    {
        makeController();
        controller->startApplet("https://cdn.example/fallback", "https://cdn.example/applet",
                                "https://api.example/params", "1.2");
        // This runs scheduled tasks until the cache has seen its first request, which proves
        // startApplet queued its work. The test fails if that never happens.
        EXPECT_TRUE(::fixtures::runTasksUntil(*scheduler, [&] { return !prepared.calls.empty(); }));
    }

    // The extraction folders made so far.
    std::vector<fs::path> extractions() const
    {
        std::vector<fs::path> folders;
        // Extraction folders live under the working folder's var/tmp. When that folder is missing,
        // the list is empty.
        if (fs::exists(workingFolder / "var/tmp"))
            for (auto const& entry : fs::directory_iterator(workingFolder / "var/tmp"))
                folders.push_back(entry.path());
        return folders;
    }
    // The daemon's record: its arguments, and the mode of its secrets file.
    std::vector<std::string> recorded() const
    {
        std::vector<std::string> lines;
        // A missing record reads as empty text. A daemon that never ran therefore gives no lines.
        std::istringstream in(fs::exists(record) ? ::fixtures::readFile(record) : "");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Both the trusted and the untrusted certificates carry this organisation. A rejection can
    // then only come from the chain.
    static std::string organisation() { return common::util::toString(common::util::acceptedSigners().front()); }

    ::fixtures::TempDir work;
    ::fixtures::LogCapture log;
    // `work` is declared above, so its folder exists before the certificates are written into it.
    // The trust variable below needs `pki` and falls back to an empty path when it is missing.
    std::optional<codesign::TestPki> pki = codesign::TestPki::create(work.path(), organisation());
    ::fixtures::ScopedEnv trust{"HELMORA_CODE_SIGNING_TRUST_STORE", pki ? pki->trustStore.string() : ""};
    // A folder name a shell command would trip over.
    const fs::path workingFolder = work / "agent's \"work\"";
    // The record's path reaches the daemon through HELMORA_TEST_APPLET_RECORD. The daemon appends
    // to this file and writes its copy of the secrets to `record` plus ".secrets".
    const fs::path record = work / "daemon.record";
    ::fixtures::ScopedEnv recordEnv{"HELMORA_TEST_APPLET_RECORD", record.string()};
    // Values a command line would split or end early.
    MapLayer agentParams{common::IParams::AccessLevel::ReadWrite,
                         {{"Encrypted", "blob\" -Salt \"x'; touch pwned"}, {"Salt", "salt with spaces"}}};
    // These members are declared before `controller`, so the controller is destroyed first and
    // never outlives its cache data, attributes or scheduler.
    PreparedCache::Prepared prepared;
    BundleAttributes attributes;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<AppletController> controller;
};

TEST_F(AppletControllerTest, ASignedAppletStartsWithItsSecretsInAPrivateFileOnly)
{
    prepared.package = makeApplet("signed", Signature::Valid);
    attributes.value = R"({"SessionId":"from-the-bundle"})";
    start();

    EXPECT_EQ(prepared.calls, std::vector<std::string>{"download https://cdn.example/fallback "
                                                       "https://cdn.example/applet https://api.example/params 1.2"});
    const auto folders = extractions();
    ASSERT_EQ(folders.size(), 1u);
    const auto name = folders.front().filename().string();
    // The folder's name is the prefix plus exactly six characters, which the next check counts.
    EXPECT_EQ(name.rfind("Helmora Remote Support - ", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("Helmora Remote Support - ").size() + 6) << name;
    EXPECT_EQ(::fixtures::fileMode(folders.front()) & 0777, 0700u);

    // "-regsvc" and the file, nothing else on the command line.
    const auto lines = recorded();
    // Four lines are expected: three arguments plus one "secret-mode" line, written because an
    // argument followed "-SecretParamsFile".
    ASSERT_EQ(lines.size(), 4u) << ::fixtures::loggedText(log);
    EXPECT_EQ(lines[0], "arg -regsvc");
    EXPECT_EQ(lines[1], "arg -SecretParamsFile");
    // The third argument is the secrets file, inside the extraction folder.
    EXPECT_EQ(lines[2].rfind("arg " + folders.front().string() + "/", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "secret-mode 600");
    const common::JsonFileParams secrets(record.string() + ".secrets", common::IParams::AccessLevel::ReadOnly);
    EXPECT_EQ(secrets.getValue("Encrypted", {}), agentParams.getValue("Encrypted", {}));
    EXPECT_EQ(secrets.getValue("Salt", {}), "salt with spaces");
    // The file goes once the daemon's first instance has ended.
    EXPECT_FALSE(fs::exists(lines[2].substr(4)));
    // The Encrypted value holds quotes and a `touch pwned`. A command line built through a shell
    // would have created this file.
    EXPECT_FALSE(fs::exists(workingFolder / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    // Without downloaded parameters, the bundle's own go beside it.
    EXPECT_EQ(attributes.reads, std::vector<std::string>{std::string(kAppletBundleName) + " " + kAppletParamsAttribute});
    // The bundle's attribute is written with a trailing newline.
    EXPECT_EQ(::fixtures::readFile(folders.front() / "params.json"), R"({"SessionId":"from-the-bundle"})"
                                                                     "\n");
    EXPECT_EQ(::fixtures::fileMode(folders.front() / "params.json") & 0777, 0600u);
    EXPECT_TRUE(log.has("AppletController", "info", "applet launched: '"));
}

TEST_F(AppletControllerTest, WhatIsNotASoundSignedAppletNeverRuns)
{
    struct Case {
        std::string name;
        std::function<fs::path()> package;
        std::string error;
    };
    // Each failure must log its own error, and none of them may start the daemon.
    const Case cases[] = {
        {"unsigned", [&] { return makeApplet("unsigned", Signature::None); }, "unable to launch: '"},
        {"an untrusted signer", [&] { return makeApplet("untrusted", Signature::Untrusted); }, "unable to launch: '"},
        {"no package", [] { return fs::path(); }, "unable get applet from cache"},
        {"an entry outside its folder",
         [&] {
             const fs::path archive = work / "escaping.zip";
             // The folder entry is followed by an entry whose path climbs out through "..".
             archive::fixtures::writeZip(archive, {{std::string(kAppletBundleName) + "/", "", archive::fixtures::Entry::Kind::Folder, 0755},
                                                   {"../escaped", "outside"}});
             return archive;
         },
         "unable to extract applet to install folder"},
        {"no archive", [&] { return work / "missing.zip"; }, "unable to unpack archive: "},
    };
    // All cases share one fixture. The log and the calls are cleared for each case, while the
    // record stays empty as long as no daemon has run.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        prepared.calls.clear();
        prepared.package = c.package();
        start();
        EXPECT_TRUE(recorded().empty()) << "the daemon ran";
        EXPECT_TRUE(log.has("AppletController", "error", c.error)) << ::fixtures::loggedText(log);
        EXPECT_FALSE(log.has("AppletController", "info", "applet launched"));
        EXPECT_FALSE(fs::exists(workingFolder / "var/escaped"));
    }
}

TEST_F(AppletControllerTest, DownloadedParametersReplaceTheBundlesAndTwoStartsTwoFolders)
{
    prepared.package = makeApplet("signed", Signature::Valid);
    prepared.params = R"({"SessionId":"downloaded"})";
    attributes.value = R"({"SessionId":"from-the-bundle"})";
    start();
    prepared.calls.clear();
    // The second start reads no attribute, so preparing the bundle's own parameters fails. That
    // logs the debug line checked below, yet the downloaded parameters are still written.
    attributes.value.reset();
    start();

    const auto folders = extractions();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_NE(folders[0], folders[1]);
    for (auto const& folder : folders) {
        EXPECT_EQ(::fixtures::readFile(folder / "params.json"), R"({"SessionId":"downloaded"})"
                                                                "\n");
        EXPECT_EQ(::fixtures::fileMode(folder / "params.json") & 0777, 0600u);
    }
    const auto lines = recorded();
    // Each start ran the daemon once, with a folder of its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "arg -regsvc"), 2);
    EXPECT_TRUE(log.has("AppletController", "debug", "unable to prepare params: "));
}

TEST_F(AppletControllerTest, SessionParametersReplaceTheFileWholeAndNeverThroughALink)
{
    // The session parameter file starts out as a link to a file outside the working folder.
    // Writing through the link would change that outside file.
    fs::create_directories(workingFolder);
    const fs::path target = work / "elsewhere.json";
    ::fixtures::writeFile(target, "untouched");
    fs::create_symlink(target, workingFolder / "params.json");
    makeController();

    struct Case {
        std::string name;
        std::string params;
        std::optional<std::string> file; // none: as before
    };
    const Case cases[] = {
        {"through a link", R"({"SessionId":"one"})", R"({"SessionId":"one"})"
                                                     "\n"},
        {"over a file", R"({"SessionId":"two"})", R"({"SessionId":"two"})"
                                                  "\n"},
        {"a failed download", "", std::nullopt},
    };
    // `before` carries over from the previous case. The failed download must leave the file as
    // that case wrote it.
    std::string before;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        prepared.params = c.params;
        if (fs::exists(workingFolder / "params.json"))
            before = ::fixtures::readFile(workingFolder / "params.json");
        int done = 0;
        // The callback is expected exactly once, without running any tasks. PreparedCache
        // completes at once.
        controller->downloadParams("https://api.example/params", [&] { ++done; });
        EXPECT_EQ(done, 1);
        const fs::path file = workingFolder / "params.json";
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
        // With no expected content, the file must be unchanged.
        EXPECT_EQ(::fixtures::readFile(file), c.file.value_or(before));
        EXPECT_EQ(::fixtures::fileMode(file) & 0777, 0600u);
    }
    // The link's target keeps its text, so nothing was written through the link.
    EXPECT_EQ(::fixtures::readFile(target), "untouched");
    // There is one params-only request per case.
    EXPECT_EQ(prepared.calls.size(), 3u);
}

TEST_F(AppletControllerTest, AnUpdateOnlyFillsTheCache)
{
    makeController();
    controller->updateApplet("https://cdn.example/applet", "1.3");
    // Nothing happens until tasks run, because updateApplet only queues its work.
    EXPECT_TRUE(prepared.calls.empty()) << "the update runs as a task";
    EXPECT_TRUE(::fixtures::runTasksUntil(*scheduler, [&] { return !prepared.calls.empty(); }));
    EXPECT_EQ(prepared.calls, std::vector<std::string>{"downloadAppletOnly https://cdn.example/applet 1.3"});
    EXPECT_TRUE(extractions().empty());
}

} // namespace
} // namespace corvale::unattended
