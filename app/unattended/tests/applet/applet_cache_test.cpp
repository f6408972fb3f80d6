// The applet cache over a downloader that serves what each case names, in a
// temporary download root: which addresses are fetched into which folders,
// and what the caller is handed.
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "downloader/downloader.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "unattended/applet/applet_cache.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;

// Answers at once: a download of an address it serves writes that file into
// the folder it is given, a get of an address it serves gives its body.
class ServingDownloader final : public common::IDownloader {
public:
    // Everything the fake touches and the test inspects. The fixture owns it and the downloader
    // holds a reference, so it is declared before the cache and outlives it.
    struct World {
        fs::path root;
        std::map<std::string, std::string> files;  // address -> the file name the server gives
        std::map<std::string, std::string> bodies; // address -> body (an empty one is served too)
        // Appended in call order, so a case's expected list checks both which requests happen and
        // their sequence.
        std::vector<std::string> calls;            // "download <address> <folder>", "get <address> <tries>"
        std::set<std::string> randomFolders;       // folders not named by a version
    };

    explicit ServingDownloader(World& world) : world_(world) {}

    // Records the call first, so a failed lookup still shows up. An unknown address fails with an
    // empty path; a known one writes "package of <address>" under the server's file name and
    // reports that path, all before returning.
    void download(std::string const& url, fs::path const& directory, DownloadCallback onDone) override
    {
        world_.calls.push_back("download " + url + " " + folderName(directory));
        auto const served = world_.files.find(url);
        if (served == world_.files.end()) {
            onDone(false, {});
            return;
        }
        ::fixtures::writeFile(directory / served->second, "package of " + url);
        onDone(true, directory / served->second);
    }
    bool removeTempFolder() override { return false; }
    // The retry count is part of the record, so the cases can assert that parameters are fetched
    // with 3 tries.
    void get(std::string const& url, GetCallback onDone, int maxRetries) override
    {
        world_.calls.push_back("get " + url + " " + std::to_string(maxRetries));
        auto const served = world_.bodies.find(url);
        if (served == world_.bodies.end())
            onDone(false, {});
        else
            onDone(true, served->second);
    }

private:
    // The folder relative to the root; "<random>" for a fresh ten-character one.
    std::string folderName(fs::path const& directory)
    {
        // A folder exactly ten characters long directly under the root is taken for a freshly made
        // random one. Its real name is remembered so the recorder can map packages back. The
        // version names in the cases are shorter, so they are reported as they are.
        auto const name = fs::relative(directory, world_.root).string();
        if (name.size() == 10 && directory.parent_path() == world_.root) {
            world_.randomFolders.insert(name);
            return "<random>";
        }
        return name;
    }

    World& world_;
};

// Appends each status as its number, so "01" is status 0 then status 1, and "" means none was
// reported.
class Statuses final : public IAppletCacheDelegate {
public:
    void onAppletDownloadStatus(AppletDownloadStatus status) override
    {
        seen += std::to_string(static_cast<int>(status));
    }
    std::string seen;
};

class AppletCacheTest : public ::testing::Test {
protected:
    AppletCacheTest()
    {
        // The downloader reads world.root only when it is called, so setting it after the cache is
        // built is enough.
        world.root = root;
        cache.setDelegate(&statuses);
    }

    // What a completion was handed: the package relative to the root
    // ("<random>/..." for a fresh folder) and the parameters.
    struct Handed {
        std::string package;
        std::string params;
        bool operator==(Handed const&) const = default;
    };
    std::function<void(fs::path const&, std::string const&)> recorder()
    {
        return [this](fs::path const& package, std::string const& params) {
            ++completions;
            std::string name;
            if (!package.empty()) {
                name = fs::relative(package, root).string();
                if (world.randomFolders.contains(fs::relative(package.parent_path(), root).string()))
                    name = "<random>/" + package.filename().string();
            }
            handed = Handed{name, params};
        };
    }

    ::fixtures::TempDir work;
    ::fixtures::LogCapture log;
    // Not created here: each case removes it, and only cached entries or the cache itself make it.
    fs::path const root = work / "downloads";
    ServingDownloader::World world;
    Statuses statuses;
    // Declared after world, root and statuses, so everything it is built from already exists.
    AppletCache cache{std::make_unique<ServingDownloader>(world), common::ILogger::create("AppletCache"), root};
    int completions = 0;
    std::optional<Handed> handed;
};

// Table-driven: each case seeds the version's folder and the served addresses, then calls download
// once. It checks the calls made, the single completion or its absence, and the statuses reported.
TEST_F(AppletCacheTest, ThePackageComesFromTheCacheTheAppletAddressOrTheFallback)
{
    const std::string fallback = "https://cdn.example/fallback";
    const std::string applet = "https://cdn.example/applet";
    const std::string paramsUrl = "https://api.example/params";
    const std::string plainParams = "http://api.example/params";
    struct Case {
        std::string name;
        std::vector<std::string> inFolder; // what the version's folder holds before
        std::string applet, paramsUrl, version;
        // "params-empty" is not an address: it makes paramsUrl answer with an empty body.
        std::set<std::string> serving; // addresses that answer ("params-empty": an empty body)
        std::vector<std::string> calls;
        std::optional<Handed> handed; // none: the completion never runs
        std::string statuses;
        bool withoutFallback = false;
    };
    // The second case, for example: a folder holding two entries, even when one is hidden, is not
    // taken as the cache. The applet is therefore downloaded into the version's folder, the
    // parameters are fetched, and statuses 0 then 1 are reported.
    const Case cases[] = {
        {"one entry is the cached package", {"applet.zip"}, applet, paramsUrl, "1.2", {paramsUrl},
         {"get " + paramsUrl + " 3"}, Handed{"1.2/applet.zip", "{\"SessionId\":\"s\"}"}, ""},
        {"two entries are downloaded again into the same folder", {"applet.zip", ".hidden"}, applet, paramsUrl, "1.2",
         {applet, paramsUrl}, {"download " + applet + " 1.2", "get " + paramsUrl + " 3"},
         Handed{"1.2/applet-new.zip", "{\"SessionId\":\"s\"}"}, "01"},
        {"an empty folder is downloaded into", {}, applet, paramsUrl, "1.2", {applet, paramsUrl},
         {"download " + applet + " 1.2", "get " + paramsUrl + " 3"},
         Handed{"1.2/applet-new.zip", "{\"SessionId\":\"s\"}"}, "01"},
        {"an empty version takes the fallback", {}, applet, paramsUrl, "", {fallback, applet, paramsUrl},
         {"download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "01"},
        {"an empty applet address takes the fallback", {}, "", paramsUrl, "1.2", {fallback, paramsUrl},
         {"download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "01"},
        {"an empty parameters address takes the fallback", {}, applet, "", "1.2", {fallback, applet},
         {"download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "01"},
        {"failed parameters take the fallback", {"applet.zip"}, applet, paramsUrl, "1.2", {fallback},
         {"get " + paramsUrl + " 3", "download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "01"},
        {"empty parameters take the fallback", {"applet.zip"}, applet, paramsUrl, "1.2", {fallback, "params-empty"},
         {"get " + paramsUrl + " 3", "download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "01"},
        {"failed parameters without a fallback end nothing", {"applet.zip"}, applet, paramsUrl, "1.2", {},
         {"get " + paramsUrl + " 3"}, std::nullopt, "", true},
        {"plain http parameters are not asked for: the fallback", {"applet.zip"}, applet, plainParams, "1.2",
         {fallback, plainParams}, {"download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "01"},
        {"plain http parameters without a fallback end nothing", {"applet.zip"}, applet, plainParams, "1.2",
         {plainParams}, {}, std::nullopt, "", true},
        {"a failed applet takes the fallback once", {}, applet, paramsUrl, "1.2", {fallback, paramsUrl},
         {"download " + applet + " 1.2", "download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""},
         "0201"},
        {"a failed fallback hands over no package", {}, applet, paramsUrl, "1.2", {paramsUrl},
         {"download " + applet + " 1.2", "download " + fallback + " <random>"}, Handed{"", ""}, "0202"},
        {"a version of \"..\" names no folder", {}, applet, paramsUrl, "..", {fallback, applet, paramsUrl},
         {"download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "0201"},
        {"a version of \"a/b\" names no folder", {}, applet, paramsUrl, "a/b", {fallback, applet, paramsUrl},
         {"download " + fallback + " <random>"}, Handed{"<random>/fallback.zip", ""}, "0201"},
    };
    // Every piece of shared state is reset, so cases cannot see each other's files, calls or
    // statuses.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        world.calls.clear();
        world.files.clear();
        world.bodies.clear();
        statuses.seen.clear();
        completions = 0;
        handed.reset();
        // A version folder is made only when the case puts entries in it; the cases with versions
        // ".." and "a/b" hold none, so the test itself never creates a path from them.
        for (auto const& entry : c.inFolder) {
            fs::create_directories(root / c.version);
            ::fixtures::writeFile(root / c.version / entry, "cached");
        }
        // The fallback and applet addresses are served as downloads with fixed file names; any
        // other address serves the JSON parameters.
        for (auto const& address : c.serving) {
            if (address == fallback)
                world.files[address] = "fallback.zip";
            else if (address == applet)
                world.files[address] = "applet-new.zip";
            else if (address == "params-empty")
                world.bodies[paramsUrl] = "";
            else
                world.bodies[address] = "{\"SessionId\":\"s\"}";
        }

        // withoutFallback passes an empty fallback address, which the expectations treat as having
        // no fallback.
        cache.download(c.withoutFallback ? "" : fallback, c.applet, c.paramsUrl, c.version, recorder());

        EXPECT_EQ(world.calls, c.calls);
        EXPECT_EQ(completions, c.handed ? 1 : 0);
        // Compares optionals: std::nullopt only when the completion never ran.
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(statuses.seen, c.statuses);
        // Nothing is ever made outside the download root.
        EXPECT_FALSE(fs::exists(work / "a")) << "a version made a folder outside the root";
        // fs::canonical throws when root is missing, so every case must also leave the root
        // existing; the relative path then shows it still resolves to work/downloads.
        EXPECT_EQ(fs::relative(fs::canonical(root), work.path()), "downloads");
    }
    // Checked once after the loop, because the log is not cleared between cases: each line comes
    // from one of the cases above.
    EXPECT_TRUE(log.has("AppletCache", "warning", "more then one file found"));
    EXPECT_TRUE(log.has("AppletCache", "error", "version names no folder: '..'"));
    EXPECT_TRUE(log.has("AppletCache", "error",
                        "Refused the session params from 'http://api.example/params': not an https address"));
}

// Each case calls downloadAppletOnly once and expects exactly the listed download calls and one
// matching log line.
TEST_F(AppletCacheTest, FetchingAVersionForLaterSkipsACachedOneAndOneItCannotName)
{
    const std::string applet = "https://cdn.example/applet";
    struct Case {
        std::string name;
        std::string applet, version;
        bool cached;
        std::vector<std::string> calls;
        std::string level, logLine;
    };
    const Case cases[] = {
        {"a new version is fetched", applet, "2.0", false, {"download " + applet + " 2.0"}, "info",
         "Applet downloaded to cache successfully. Version: 2.0"},
        {"a cached version is not", applet, "2.0", true, {}, "info", "Applet is in the cache. Version: 2.0"},
        {"a missing address fetches nothing", "", "2.0", false, {}, "warning", "Cannot download applet to cache, missing param."},
        {"a missing version fetches nothing", applet, "", false, {}, "warning", "Cannot download applet to cache, missing param."},
        {"a version that names no folder fetches nothing", applet, "..", false, {}, "warning",
         "unable to download applet from 'https://cdn.example/applet', version: .."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        world.calls.clear();
        // The applet is always served, so an empty call list shows the cache chose not to ask.
        world.files = {{applet, "applet.zip"}};
        // Cleared for each case so that the count of exactly one belongs to this case.
        log.clear();
        if (c.cached) {
            fs::create_directories(root / c.version);
            ::fixtures::writeFile(root / c.version / "applet.zip", "cached");
        }
        cache.downloadAppletOnly(c.applet, c.version);
        EXPECT_EQ(world.calls, c.calls);
        // On failure the whole captured log is printed.
        EXPECT_EQ(log.count("AppletCache", c.level, c.logLine), 1u) << ::fixtures::loggedText(log);
    }
}

// downloadParamsOnly never hands over a package: the completion always gets an empty package, with
// the body on success and empty parameters otherwise.
TEST_F(AppletCacheTest, ParametersAloneCompleteOnceWithNoPackageAlsoWhenTheyFail)
{
    const std::string paramsUrl = "https://api.example/params";
    world.bodies[paramsUrl] = "{\"SessionId\":\"s\"}";
    cache.downloadParamsOnly(paramsUrl, recorder());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(handed, (Handed{"", "{\"SessionId\":\"s\"}"}));

    // No fallback here: the caller still learns the download is over.
    for (std::string body : {"", "-"}) {
        world.bodies.clear();
        if (body.empty())
            world.bodies[paramsUrl] = "";
        completions = 0;
        cache.downloadParamsOnly(paramsUrl, recorder());
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(handed, (Handed{"", ""}));
    }
    // The last request still used 3 tries.
    EXPECT_EQ(world.calls.back(), "get " + paramsUrl + " 3");

    // From a plain http address they are not asked for, and end as a failure does.
    const std::string plain = "http://api.example/params";
    world.calls.clear();
    // Only the plain address is served, so an empty call list shows it was refused before asking
    // rather than failed by the server.
    world.bodies = {{plain, "{\"SessionId\":\"s\"}"}};
    completions = 0;
    cache.downloadParamsOnly(plain, recorder());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(handed, (Handed{"", ""}));
    EXPECT_TRUE(world.calls.empty());
    // This test never creates root, so its absence shows the parameters path made no folder.
    EXPECT_FALSE(fs::exists(root)) << "parameters never touch the package folders";
}

} // namespace
} // namespace corvale::unattended
