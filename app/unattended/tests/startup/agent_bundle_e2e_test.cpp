// The agent's bundle as the installer lays it out: every role program in
// place and signed, the company id its folder gives, and its files handed to
// root by a daemon's start, links untouched, the signatures still good.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "agent_bundle.h"
#include "application/company_id.h"
#include "fixtures/child_process.h"
#include "common/util/application_paths.h"
#include "logcapture/log_capture.h"
#include "osapi/code_signature.h"
#include "osapi/launch_origin.h"
#include "osapi/main_bundle.h"
#include "unattended/startup/bundle_ownership.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// User id of nobody, the owner the installer is simulated to leave.
constexpr uid_t kNobody = 65534;

// Always reports a start by launchd as root, so startIfDaemon starts a handover.
class DaemonOrigin final : public osapi::ILaunchOrigin {
public:
    bool startedByLaunchdAsRoot() const override { return true; }
};

class AgentBundleTest : public ::testing::Test {
protected:
    fixtures::LogCapture log;
    fixtures::TempDir root;
    // Lays out the agent's bundle under the temporary root, in a folder named for company id
    // "123456".
    agenttest::AgentBundle agent{root.path(), "123456"};
};

TEST_F(AgentBundleTest, TheRoleProgramsAreInPlaceSignedAndReachableByEveryUser)
{
    EXPECT_EQ(agent.installRoot,
              root / "Library/Application Support/BrivantRemoteSupportUnattended/123456");
    // Every role program must be mode 0755. Files whose names contain ".so" skip the signature
    // check.
    for (auto const& [program, name] : agenttest::agentBundlePrograms()) {
        SCOPED_TRACE(name);
        const auto placed = agent.macos / name;
        EXPECT_EQ(fixtures::fileMode(placed), 0755u);
        if (name.find(".so") != std::string::npos)
            continue;
        std::error_code error;
        const auto code = osapi::createStaticCode(placed, error);
        ASSERT_TRUE(code) << error.message();
        // checkValidity yields an error whose falseness means the signature verified; otherwise
        // its message is printed.
        EXPECT_FALSE(code->checkValidity()) << code->checkValidity().message();
    }
    EXPECT_TRUE(fs::is_regular_file(agent.resources / "messages.bin"));
    // The console user passes every folder down to the programs.
    for (fs::path folder = agent.macos; folder != root.path().parent_path(); folder = folder.parent_path())
        EXPECT_EQ(fixtures::fileMode(folder) & 0005, 0005u) << folder;
}

TEST_F(AgentBundleTest, TheDaemonsPlaceNamesTheCompany)
{
    // Resolves the bundle from the daemon's executable path. The application main path is the
    // company folder above the bundle, whose name gives "123456".
    const auto placed = osapi::bundleOfExecutable(agent.daemon);
    EXPECT_EQ(common::util::getApplicationBundlePath(*placed), agent.bundle);
    EXPECT_EQ(common::util::getApplicationMainPath(*placed), agent.installRoot);
    EXPECT_EQ(common::application::companyIdFromFolderName(common::util::getApplicationMainPath(*placed)), "123456");
}

TEST_F(AgentBundleTest, ADaemonsStartHandsTheBundleToRootKeepingGroupsAndLinkTargets)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user need root to be made and handed back";
    // The installer left everything to nobody; a link points out of the bundle.
    const auto outside = root / "outside.txt";
    fixtures::writeFile(outside, "outside");
    // The link's target also belongs to nobody. If the handover followed the link, the target's
    // owner would change.
    ASSERT_EQ(::chown(outside.c_str(), kNobody, 4242), 0);
    fs::create_symlink(outside, agent.resources / "link");
    // Collects the bundle itself plus every entry below it, the link included.
    std::vector<fs::path> entries{agent.bundle};
    for (auto const& entry : fs::recursive_directory_iterator(agent.bundle))
        entries.push_back(entry.path());
    for (auto const& entry : entries)
        ASSERT_EQ(::lchown(entry.c_str(), kNobody, 4242), 0) << entry;

    // Starts the handover with a wait of 200 ms before it changes owners.
    auto handover = corvale::unattended::BundleOwnershipHandover::startIfDaemon(DaemonOrigin(), {agent.bundle, 200ms});
    ASSERT_TRUE(handover);
    // lstat reads the link itself. Every entry must become root's while keeping group 4242.
    const auto ownedByRoot = [&] {
        for (auto const& entry : entries) {
            struct stat status {};
            if (::lstat(entry.c_str(), &status) != 0 || status.st_uid != 0 || status.st_gid != 4242)
                return false;
        }
        return true;
    };
    // The handover runs on its own thread, so the test polls for up to 30 s.
    EXPECT_TRUE(fixtures::eventually(ownedByRoot, 30s));
    handover->finish();
    struct stat target {};
    // stat follows the link to its target, which must still belong to nobody.
    ASSERT_EQ(::stat(outside.c_str(), &target), 0);
    EXPECT_EQ(target.st_uid, kNobody);
    std::error_code error;
    // Changing owners must not break the menu bar program's signature.
    const auto menuBar = osapi::createStaticCode(agent.macos / "BrivantRemoteSupportUnattended", error);
    ASSERT_TRUE(menuBar);
    EXPECT_FALSE(menuBar->checkValidity());
}

} // namespace
