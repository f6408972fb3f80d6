/*
 * Tests cleanUpApplicationFiles and isSafeToRemoveApplicationFolder. A copy of a probe program is
 * placed in a temporary layout and run with "cleanup", and the checks show that its bundle or its
 * own folder is removed while everything beside it stays. The root environment variable is either
 * cleared or pointed at a canonical temporary folder, so the cases built on it line up with the
 * paths the check resolves. Refused folders are kept and logged as delete errors.
 */
#include "service-runtime/files/application_files.h"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "fixtures/temp_dir.h"
#include "osapi/main_bundle.h"

using namespace common::util;
namespace fs = std::filesystem;

namespace {

// Runs a copy of the probe program at `executable` with "cleanup" and `arguments`.
void runCleanupAt(fs::path const& executable, std::vector<std::string> arguments = {})
{
    // The executable's folder is created first, and overwrite lets a run reuse the same path.
    fs::create_directories(executable.parent_path());
    fs::copy_file(APPLICATION_FILES_PROBE, executable, fs::copy_options::overwrite_existing);
    arguments.insert(arguments.begin(), "cleanup");
    // Runs as a separate process so the cleanup acts on the copy's own location. Exit code 0 is
    // required even when the copy removed its own bundle.
    boost::process::child child(boost::process::exe = executable.string(), boost::process::args = arguments);
    child.wait();
    EXPECT_EQ(child.exit_code(), 0);
}

// An installation folder with the bundle and things beside it.
struct Sandbox {
    // Things that must survive every cleanup: a log under appdata, another bundle and a loose
    // file.
    Sandbox()
    {
        fs::create_directories(applications / "appdata");
        fixtures::writeFile(applications / "appdata/HelmoraRemoteSupport.log", "log");
        fs::create_directories(applications / "Other.app/Contents");
        fixtures::writeFile(applications / "readme.txt", "beside");
    }

    bool surroundingsIntact() const
    {
        return fs::exists(applications / "appdata/HelmoraRemoteSupport.log") &&
               fs::exists(applications / "Other.app/Contents") && fs::exists(applications / "readme.txt");
    }

    fixtures::TempDir dir;
    fs::path applications = dir / "Applications";
    fs::path bundle = applications / "Helmora.app";
    // The executable sits in Contents/MacOS, three levels below the bundle folder.
    fs::path executable = bundle / "Contents/MacOS/HelmoraRemoteSupport";
};

} // namespace

TEST(CleanUpApplicationFiles, RemovesTheBundleAndNothingAroundIt)
{
    fixtures::ScopedEnv noRoot("HELMORA_ROOT", std::nullopt);
    struct Case {
        std::vector<std::string> arguments;
        bool removed;
    };
    // Only a -NoDel of 1, given or implied, keeps the bundle.
    const Case cases[] = {
        {{}, true},
        {{"-NoDel", "0"}, true},
        {{"-NoDel", "1"}, false},
        {{"-NoDel"}, false}, // a bare switch reads as 1
    };
    for (auto const& c : cases) {
        Sandbox sandbox;
        runCleanupAt(sandbox.executable, c.arguments);
        EXPECT_EQ(!fs::exists(sandbox.bundle), c.removed) << testing::PrintToString(c.arguments);
        EXPECT_TRUE(sandbox.surroundingsIntact()) << testing::PrintToString(c.arguments);
    }
}

TEST(CleanUpApplicationFiles, BareExecutableRemovesItsOwnFolderOnly)
{
    fixtures::ScopedEnv noRoot("HELMORA_ROOT", std::nullopt);
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "beside.txt", "beside");
    // An executable outside any bundle: its own parent folder is removed whole, while its siblings
    // stay.
    runCleanupAt(dir / "download-1234/HelmoraRemoteSupport");
    EXPECT_FALSE(fs::exists(dir / "download-1234"));
    EXPECT_TRUE(fs::exists(dir / "beside.txt"));
}

TEST(CleanUpApplicationFiles, BareExecutableInAUsersOwnFolderRemovesNothing)
{
    // Started straight from Downloads: that folder is the user's, not ours.
    fixtures::TempDir home;
    // HOME is canonical so that it matches the resolved paths the safety check compares against.
    fixtures::ScopedEnv homeEnv("HOME", fs::canonical(home.path()).string());
    fixtures::ScopedEnv noRoot("HELMORA_ROOT", std::nullopt);
    const auto downloads = home / "Downloads";
    fs::create_directories(downloads / "download-1234");
    fs::create_directories(home / "Helmora.app/Contents/MacOS");
    fixtures::writeFile(downloads / "HelmoraRemoteSupport", "program");
    fixtures::writeFile(downloads / "holiday.jpg", "the user's");
    fixtures::writeFile(downloads / "download-1234/HelmoraRemoteSupport", "program");

    fixtures::LogCapture log;
    const MapLayer noParameters(common::IParams::AccessLevel::ReadOnly);
    // An executable straight in Downloads would mean removing Downloads itself, so the removal is
    // refused and logged, and the user's file stays.
    cleanUpApplicationFiles(noParameters, *osapi::bundleOfExecutable(downloads / "HelmoraRemoteSupport"));
    EXPECT_TRUE(fs::exists(downloads / "holiday.jpg"));
    EXPECT_TRUE(log.has("cleanUpApplicationFiles", "error", "delete directory error: refusing to remove"));

    // A folder of its own below it, or a bundle right in the home folder, goes.
    cleanUpApplicationFiles(noParameters,
                            *osapi::bundleOfExecutable(downloads / "download-1234/HelmoraRemoteSupport"));
    EXPECT_FALSE(fs::exists(downloads / "download-1234"));
    fixtures::writeFile(home / "Helmora.app/Contents/MacOS/HelmoraRemoteSupport", "program");
    cleanUpApplicationFiles(noParameters,
                            *osapi::bundleOfExecutable(home / "Helmora.app/Contents/MacOS/HelmoraRemoteSupport"));
    EXPECT_FALSE(fs::exists(home / "Helmora.app"));
    EXPECT_TRUE(fs::exists(downloads / "holiday.jpg"));
}

TEST(CleanUpApplicationFiles, RefusesDangerousFolders)
{
    fixtures::TempDir root;
    // Canonical, so the cases built from it match what the check resolves.
    const auto r = fs::canonical(root.path());
    fixtures::ScopedEnv env("HELMORA_ROOT", r.string());
    const char* home = std::getenv("HOME");

    struct Case {
        fs::path folder;
        bool safe;
    };
    // Refused: the filesystem root, system folders, home folders and Downloads themselves,
    // relative paths, the root and its parent, and system folders under the root. Allowed: bundles
    // and dedicated install or download folders, including those below the root.
    const Case cases[] = {
        {"/", false},
        {"/usr", false},
        {"/Applications", false},
        {"/usr/local", false},
        {"/usr/local/bin", false},
        {"/etc/helmora", false},
        {"/var/tmp", false},
        {"/private/var", false},
        {"/Library/Application Support", false},
        {"/home/alice", false},
        {"/Users/alice", false},
        {"relative/Helmora.app", false},
        {home ? fs::path(home) : fs::path("/root"), false},
        {(home ? fs::path(home) : fs::path("/root")) / "Downloads", false},
        {(home ? fs::path(home) : fs::path("/root")) / "Helmora.app", true},
        {(home ? fs::path(home) : fs::path("/root")) / "Downloads/download-1234", true},
        {r, false},
        {r.parent_path(), false},
        {r / "usr/bin", false},
        {r / "var/tmp", false},
        {r / "Library/LaunchDaemons", false},
        {"/Applications/Helmora.app", true},
        {"/Library/Application Support/Helmora/Helmora.app", true},
        {"/usr/share/Helmora.app", true},
        {"/opt/helmora/bin", true},
        {"/var/tmp/download-1234", true},
        {r / "Applications/Helmora.app", true},
        {r / "var/tmp/download-1234", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(isSafeToRemoveApplicationFolder(c.folder), c.safe) << c.folder;

    // A refused folder is logged and kept.
    fixtures::LogCapture log;
    fs::create_directories(r / "usr/bin");
    fixtures::writeFile(r / "usr/bin/tool", "system");
    // A bare executable in usr/bin maps to that folder, which is refused.
    const auto bundle = osapi::bundleOfExecutable(r / "usr/bin/HelmoraRemoteSupport");
    const MapLayer noParameters(common::IParams::AccessLevel::ReadOnly);
    cleanUpApplicationFiles(noParameters, *bundle);
    EXPECT_TRUE(fs::exists(r / "usr/bin/tool"));
    EXPECT_TRUE(log.has("cleanUpApplicationFiles", "error", "delete directory error: refusing to remove"));

    // So is a bundle that is not there.
    log.clear();
    // A bundle that is not there still logs a delete error.
    cleanUpApplicationFiles(noParameters, *osapi::bundleOfExecutable(r / "gone/Helmora.app/Contents/MacOS/x"));
    EXPECT_TRUE(log.has("cleanUpApplicationFiles", "error", "delete directory error:"));
}
