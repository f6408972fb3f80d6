#pragma once
// Handing the agent's installed bundle to root.
//
// The installer may leave the bundle's files with another owner; a root
// daemon must not run code that other users can replace. Once the daemon
// has run for a while (or sooner, when it quits first), every entry of the
// bundle that root does not own becomes root's; its group stays. Symbolic
// links are never followed: a link inside the bundle becomes root's itself,
// and what it points to is left alone.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace common {
class ILogger;
}

namespace osapi {
class ILaunchOrigin;
}

namespace corvale::unattended {

// The folder name of the bundle the handover takes; a copy elsewhere under
// another name is never touched.
inline constexpr const char* kAgentBundleName = "BrivantRemoteSupportUnattended.app";

// Gives `path` itself to root (user 0, group kept) unless root owns it
// already. Logs "Unable to stat <path>" or "Unable to set ownership to root
// for <path>" at error level; an entry whose status cannot be read is left
// as it is.
void giveToRoot(std::filesystem::path const& path, common::ILogger& logger);

// The bundle folder, then every entry below it in walk order (giveToRoot).
// A folder that cannot be read is logged and its entries are left out; the
// walk goes on.
void giveBundleToRoot(std::filesystem::path const& bundle, common::ILogger& logger);

// The handover's thread: it waits `wait`, or until finish(), then logs as
// "UnattendedMain" and gives `bundle` to root when its folder is named
// kAgentBundleName.
class BundleOwnershipHandover {
public:
    struct Settings {
        std::filesystem::path bundle;
        std::chrono::milliseconds wait{10000};
    };

    // Starts the thread only when the process runs as root, started by
    // launchd; otherwise null, and the bundle is never touched.
    static std::unique_ptr<BundleOwnershipHandover> startIfDaemon(osapi::ILaunchOrigin const& origin,
                                                                  Settings settings);

    explicit BundleOwnershipHandover(Settings settings);
    // finish()
    ~BundleOwnershipHandover();
    BundleOwnershipHandover(BundleOwnershipHandover const&) = delete;
    BundleOwnershipHandover& operator=(BundleOwnershipHandover const&) = delete;

    // Ends the wait at once and joins the thread: the handover has run when
    // this returns.
    void finish();

private:
    void run(Settings settings);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool finishing_ = false;
    std::thread thread_;
};

} // namespace corvale::unattended
