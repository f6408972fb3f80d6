/*
 * Tests how the application's folders are derived from the executable's location. Pure functions
 * map a path to a main folder and a resource folder, treating an .app bundle differently from a
 * bare folder. A probe program is copied into temporary bundle and bare layouts and run, and the
 * paths it prints are compared with the expected ones. Further tests check how the shared
 * user-write folder and owner-only folders are created, and with which modes under fixed umasks,
 * and that the working path can be changed and restored.
 */
#include "common/util/application_paths.h"

#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "osapi/close_fds.h"
#include "osapi/safe_pipe.h"
#include "common/util/encoding.h"
#include "fixtures/temp_dir.h"
#include "osapi/main_bundle.h"

using namespace common::util;
namespace fs = std::filesystem;

namespace {

// Copies the probe program to `executable` and runs it there; its lines as a map.
std::map<std::string, std::string> runProbeAt(fs::path const& executable, std::vector<std::string> arguments = {})
{
    fs::create_directories(executable.parent_path());
    // The probe is copied, so it runs at `executable` and reports paths for that location.
    // overwrite_existing lets a layout be written again.
    fs::copy_file(APPLICATION_PATHS_PROBE, executable, fs::copy_options::overwrite_existing);

    common::process::SafePipe pipe;
    std::error_code ec;
    boost::process::child child(boost::process::exe = executable.string(), boost::process::args = arguments,
                                boost::process::std_out > pipe, common::process::CloseFds{}, ec);
    std::string output;
    EXPECT_FALSE(ec) << ec.message();
    // A failed start returns an empty map. Every later lookup in the caller then gives an empty
    // string, so its checks fail instead of crashing.
    if (ec)
        return {};
    // communicate collects the child's output into `output`; the check expects it to return 0.
    EXPECT_EQ(common::process::communicate(child, pipe, output, ec), 0);

    std::map<std::string, std::string> lines;
    std::istringstream stream(output);
    // Each key=value line becomes one entry, split at the first '=', so a value may contain
    // further '='. Lines without '=' are skipped, and a repeated key keeps its last value.
    for (std::string line; std::getline(stream, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            lines[line.substr(0, equals)] = line.substr(equals + 1);
    return lines;
}

} // namespace

TEST(ApplicationPaths, BundleAndBareExecutable)
{
    const fs::path bundled = "/opt/x/Helmora.app/Contents/MacOS/HelmoraRemoteSupport";
    // For a bundled executable, the main path is the folder that holds the .app, and resources sit
    // in its Contents/Resources. A bare executable uses its own folder for both.
    EXPECT_EQ(applicationMainPathFor(bundled), "/opt/x");
    EXPECT_EQ(resourcePathFor(bundled), "/opt/x/Helmora.app/Contents/Resources");

    const fs::path bare = "/opt/x/bin/HelmoraRemoteSupport";
    EXPECT_EQ(applicationMainPathFor(bare), "/opt/x/bin");
    EXPECT_EQ(resourcePathFor(bare), "/opt/x/bin");

    // Not a bundle: "Contents/MacOS" without ".app" above it.
    const fs::path lookalike = "/opt/x/Helmora/Contents/MacOS/exe";
    EXPECT_EQ(resourcePathFor(lookalike), "/opt/x/Helmora/Contents/MacOS");
    EXPECT_EQ(applicationMainPathFor(lookalike), "/opt/x/Helmora/Contents/MacOS");

    // Paths that do not exist are normalised, not resolved.
    EXPECT_EQ(applicationMainPathFor("/opt/x/./y/../Helmora.app/Contents/MacOS/exe"), "/opt/x");

    // The running test binary's own paths follow the same rule as resourcePathFor.
    EXPECT_EQ(getResourcePath(), resourcePathFor(getExecutablePathAndFilename()));
}

TEST(ApplicationPaths, RunningProgramInBundleAndBareLayouts)
{
    fixtures::TempDir dir;
    // canonical resolves links in the temporary folder, so the expected paths match what the probe
    // prints.
    const auto root = fs::canonical(dir.path());
    // A umask of 022 would clear write access for group and others, so seeing 01777 later shows
    // the mode is set explicitly.
    fixtures::ScopedUmask umask(022);

    struct Case {
        fs::path executable;
        fs::path bundle;
        fs::path main;
        fs::path resources;
    };
    const auto app = root / "Applications/Helmora.app";
    // In the bundle case, main is the folder above the .app. In the bare case, one folder serves
    // as bundle, main and resources at once.
    const Case cases[] = {
        {app / "Contents/MacOS/HelmoraRemoteSupport", app, root / "Applications", app / "Contents/Resources"},
        {root / "download/HelmoraRemoteSupport", root / "download", root / "download", root / "download"},
    };
    for (auto const& c : cases) {
        auto paths = runProbeAt(c.executable);
        EXPECT_EQ(paths["executable"], c.executable.string());
        EXPECT_EQ(paths["executableFolder"], c.executable.parent_path().string());
        EXPECT_EQ(paths["bundle"], c.bundle.string());
        EXPECT_EQ(paths["main"], c.main.string());
        EXPECT_EQ(paths["resources"], c.resources.string());
        EXPECT_EQ(paths["userWrite"], (c.main / "appdata").string());
        // Shared by every user, whatever the umask.
        EXPECT_EQ(fixtures::fileMode(c.main / "appdata"), 01777u) << c.executable;
    }
}

TEST(ApplicationPaths, UserWriteFolderIsMadeOnlyWhenMissing)
{
    fixtures::TempDir dir;
    // With umask 077, a folder made with the ordinary mode ends up as 0700, which sets it apart
    // from the opened-up 01777.
    fixtures::ScopedUmask umask(077);

    // An existing folder keeps its mode.
    const auto kept = osapi::bundleOfExecutable(dir / "kept/program");
    fs::create_directories(dir / "kept/appdata");
    ::chmod((dir / "kept/appdata").c_str(), 0700);
    // getUserWritePath returns the canonical main path plus appdata and leaves the existing 0700
    // mode alone.
    EXPECT_EQ(getUserWritePath(*kept), fs::canonical(dir / "kept") / "appdata");
    EXPECT_EQ(fixtures::fileMode(dir / "kept/appdata"), 0700u);

    // Missing parents are made with the ordinary mode; only the folder is opened up.
    EXPECT_TRUE(createAndSetFullAccessRightsToDirectory(toWideString((dir / "a/b/shared").string())));
    EXPECT_EQ(fixtures::fileMode(dir / "a/b/shared"), 01777u);
    EXPECT_EQ(fixtures::fileMode(dir / "a/b"), 0700u);

    // A folder that cannot be made: the main path is a file.
    fixtures::LogCapture log;
    fixtures::writeFile(dir / "file", "");
    const auto blocked = osapi::bundleOfExecutable(dir / "file/program");
    // A file stands where the main path's folder would be, so the folder cannot be created. The
    // result is an empty path, and an error is logged.
    EXPECT_EQ(getUserWritePath(*blocked), fs::path());
    EXPECT_TRUE(log.has("createAndSetFullAccessRightsToDirectory", "error", "Cannot create folder. Error:"));
}

TEST(ApplicationPaths, OwnerOnlyFolders)
{
    fixtures::TempDir dir;
    // With umask 0 nothing is masked, so the 0755 results come from createOwnerOnlyDirectory
    // itself.
    fixtures::ScopedUmask umask(0);

    EXPECT_TRUE(createOwnerOnlyDirectory(dir / "new/root-only"));
    EXPECT_EQ(fixtures::fileMode(dir / "new/root-only"), 0755u);

    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    // An existing 0777 folder is narrowed to 0755, and the call still counts as success.
    EXPECT_TRUE(createOwnerOnlyDirectory(dir / "open"));
    EXPECT_EQ(fixtures::fileMode(dir / "open"), 0755u);

    // Never through a link, never a file, never someone else's folder.
    fs::create_directory(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0777);
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    // A symlink to a directory is refused, and its target keeps 0777.
    EXPECT_FALSE(createOwnerOnlyDirectory(dir / "link"));
    EXPECT_EQ(fixtures::fileMode(dir / "elsewhere"), 0777u);
    fixtures::writeFile(dir / "file", "");
    EXPECT_FALSE(createOwnerOnlyDirectory(dir / "file"));

    fs::path foreign = "/";
    // Run as root, the test makes its own folder and gives it to another user id. Otherwise it
    // uses /, which an ordinary user does not own. Either way the call fails and the mode is
    // unchanged.
    if (::geteuid() == 0) {
        foreign = dir / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    const auto before = fixtures::fileMode(foreign);
    EXPECT_FALSE(createOwnerOnlyDirectory(foreign));
    EXPECT_EQ(fixtures::fileMode(foreign), before);
}

TEST(ApplicationPaths, WorkingPath)
{
    fixtures::TempDir dir;
    const auto original = getWorkingPath();
    ASSERT_FALSE(original.empty());

    setWorkingPath(dir.path());
    EXPECT_EQ(getWorkingPath(), fs::canonical(dir.path()).string());
    // A missing folder is not taken: the working path stays at the canonical temporary folder.
    setWorkingPath(dir / "missing");
    EXPECT_EQ(getWorkingPath(), fs::canonical(dir.path()).string());

    // Restores the starting folder, so later tests run from where they began.
    setWorkingPath(original);
    EXPECT_EQ(getWorkingPath(), original);
}
