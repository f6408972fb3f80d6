// Handing the agent's bundle to root: which entries change owner, that links
// are never followed, and when the handover's thread does it.
#include "unattended/startup/bundle_ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "osapi/launch_origin.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvale::unattended::BundleOwnershipHandover;

namespace {

// Owner the installer is simulated to leave on each entry.
constexpr uid_t kNobody = 65534;
// First group handed out. Each later entry gets the next number.
constexpr gid_t kGroup = 4242;

// Owner and group of one entry. The defaulted equality lets whole maps of owners be compared.
struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(Owner const&) const = default;
};

Owner ownerOf(fs::path const& path)
{
    // lstat, so a link reports its own owner, not that of its target.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_gid};
}

class FixedOrigin final : public osapi::ILaunchOrigin {
public:
    explicit FixedOrigin(bool daemon) : daemon_(daemon) {}
    bool startedByLaunchdAsRoot() const override { return daemon_; }

private:
    bool daemon_;
};

class BundleOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of another user need root to be made and handed back";
    }

    // An installed bundle whose entries belong to nobody, each with a group
    // of its own, beside a file the bundle links to.
    fs::path makeBundle(std::string const& name = corvale::unattended::kAgentBundleName)
    {
        // Placed under a "123456" folder inside the temporary root, with the given bundle name.
        const fs::path bundle = root / "123456" / name;
        fixtures::writeTree(bundle, {{"Contents/MacOS/BrivantRemoteSupportUnattendedDaemon", "program"},
                                     {"Contents/Resources/messages.bin", "texts"},
                                     {"Contents/Info.plist", "plist"}});
        fs::create_directories(bundle / "Contents/Frameworks/Empty");
        fixtures::writeFile(outside, "outside");
        // One link to a file outside the bundle and one to the temporary root folder. Following
        // either would change an owner checked in expectOutsideUntouched.
        fs::create_symlink(outside, bundle / "Contents/Resources/link");
        fs::create_symlink(root.path(), bundle / "Contents/Resources/folder-link");
        expected.clear();
        // Each entry gets its own group: the bundle 4242, the next entry 4243, and so on. The
        // handover must turn only the owner to root, keeping every group.
        gid_t group = kGroup;
        for (auto const& path : entriesOf(bundle)) {
            EXPECT_EQ(::lchown(path.c_str(), kNobody, group), 0) << path;
            expected[path] = {0, group++};
        }
        // One entry is root's already, with its own group.
        const auto rootsOwn = bundle / "Contents/Info.plist";
        EXPECT_EQ(::lchown(rootsOwn.c_str(), 0, 77), 0);
        expected[rootsOwn] = {0, 77};
        EXPECT_EQ(::lchown(outside.c_str(), kNobody, kGroup), 0);
        // The root folder is set to nobody as well, so following folder-link would show in its
        // owner.
        EXPECT_EQ(::lchown(root.path().c_str(), kNobody, kGroup), 0);
        return bundle;
    }
    static std::vector<fs::path> entriesOf(fs::path const& bundle)
    {
        // Includes the bundle itself. The recursive iterator does not descend through folder-link,
        // since it does not follow directory links by default.
        std::vector<fs::path> entries{bundle};
        for (auto const& entry : fs::recursive_directory_iterator(bundle))
            entries.push_back(entry.path());
        return entries;
    }
    std::map<fs::path, Owner> owners(fs::path const& bundle) const
    {
        std::map<fs::path, Owner> found;
        for (auto const& path : entriesOf(bundle))
            found[path] = ownerOf(path);
        return found;
    }
    // True only when every entry's owner and group equal the expected map.
    bool handedOver(fs::path const& bundle) const { return owners(bundle) == expected; }
    // What lies outside the bundle is as it was.
    void expectOutsideUntouched() const
    {
        EXPECT_EQ(ownerOf(outside), (Owner{kNobody, kGroup}));
        EXPECT_EQ(ownerOf(root.path()), (Owner{kNobody, kGroup}));
    }

    fixtures::LogCapture log;
    fixtures::TempDir root;
    const fs::path outside = root / "outside.txt";
    std::map<fs::path, Owner> expected;
};

TEST_F(BundleOwnershipTest, EveryEntryBecomesRootsWithItsGroupAndNoLinkIsFollowed)
{
    const auto bundle = makeBundle();
    const auto logger = common::ILogger::create("UnattendedMain");
    // Hands the bundle over at once, on the calling thread. A full success logs nothing.
    corvale::unattended::giveBundleToRoot(bundle, *logger);
    EXPECT_EQ(owners(bundle), expected);
    expectOutsideUntouched();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(BundleOwnershipTest, AnEntryWhoseStatusCannotBeReadIsLoggedAndLeftAlone)
{
    const auto logger = common::ILogger::create("UnattendedMain");
    // A path that does not exist cannot be stat'ed. It is only logged, with its full path.
    corvale::unattended::giveToRoot(root / "missing", *logger);
    EXPECT_TRUE(log.has("UnattendedMain", "error", "Unable to stat " + (root / "missing").string()));
}

TEST_F(BundleOwnershipTest, TheThreadHandsOverOnlyTheAgentsBundleOfADaemonAfterItsWaitOrAtTheQuit)
{
    struct Case {
        const char* name;
        bool daemon;
        const char* bundleName;
        std::chrono::milliseconds wait;
        bool quitsEarly; // finish() before the wait is over
        bool handedOver;
    };
    // A daemon hands the bundle over after its wait, or at finish() if that comes first. A
    // non-daemon start gets no handover. A daemon's handover of a bundle under another name
    // changes nothing.
    const Case cases[] = {
        {"a daemon that keeps running", true, corvale::unattended::kAgentBundleName, 300ms, false, true},
        {"a daemon that quits first", true, corvale::unattended::kAgentBundleName, 1h, true, true},
        {"started from a shell or as a user", false, corvale::unattended::kAgentBundleName, 0ms, true, false},
        {"a copy under another name", true, "Copy.app", 0ms, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's bundle. makeBundle then rebuilds it and the expected map.
        fs::remove_all(root / "123456");
        const auto bundle = makeBundle(c.bundleName);
        const auto before = owners(bundle);
        const auto started = std::chrono::steady_clock::now();
        auto handover = BundleOwnershipHandover::startIfDaemon(FixedOrigin(c.daemon), {bundle, c.wait});
        // A handover object exists exactly when the origin is a daemon, even for the copy under
        // another name.
        EXPECT_EQ(handover != nullptr, c.daemon);
        if (c.quitsEarly) {
            if (handover)
                handover->finish();
            // The quit does not wait for the rest of the wait.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        } else {
            ASSERT_TRUE(fixtures::eventually([&] { return handedOver(bundle); }, 30s));
            // The owners must not change before the case's wait has passed.
            EXPECT_GE(std::chrono::steady_clock::now() - started, c.wait);
            handover->finish();
        }
        // Either every entry is root's with its group kept, or nothing has changed.
        EXPECT_EQ(owners(bundle), c.handedOver ? expected : before);
        expectOutsideUntouched();
    }
}

} // namespace
