#pragma once
// The agent's migration to the sibling product.
//
// migrateToQuenlo(url, arguments, done), on the main thread:
//  1. refused at once, with a text and no folder made, while another
//     migration of this controller runs ("A MigrateToQuenlo operation is
//     still in progress"), for an empty address ("Empty URL parameter
//     provided for MigrateToQuenlo") and for one that is not https
//     ("Download failed"; archives come only from https addresses, the
//     self-update's rule);
//  2. the download folder "downloads/<ten random letters and digits>" is made
//     in the current folder (the agent's working folder) and the archive
//     downloaded into it;
//  3. the archive is unpacked there by the unzip controller (its listing
//     checked first), nothing of it left writable by group or others;
//  4. the JSON object of `arguments` ("-a 5 -b" gives {"a":"5","b":"1"}) is
//     written into the attribute "com.varlo.quenlo" of the bundle
//     "QuenloUnattendedInstaller.app" at the archive's top;
//  5. the bundle must carry an accepted code signature; then its program
//     "Contents/MacOS/QuenloUnattendedInstaller" starts with the single
//     argument "-silent", exactly the environment entries
//     "INSTALLER_WORKING_DIRECTORY=./quenlo_installer" and "PATH=<the
//     agent's PATH>", no descriptor of the agent's but the standard streams,
//     and is waited for on the installer thread.
// `done(code, text)` runs exactly once: code 0 and an empty text when the
// installer exited with 0; the exit code n and "Installer failed with exit
// code n" when it exited with n > 0; code 0 and the failure's text
// otherwise ("Could not create download directory", "Download failed",
// "Unzipping failed", "Invalid signature", "Failed to start installer",
// "Failed to wait for the installer process", "Installer started, but
// failed" for a signal, "Installer started, but it was requested to stop").
// It runs on the installer thread once the installer was started, on the
// main thread before. The download folder is removed before `done` runs,
// except after a failed download, which keeps it; nothing else is removed.
//
// Destroying the controller kills a running installer and waits for its
// thread, whose `done` then carries the stop text; a migration still
// downloading or unpacking ends without a result (its folder removed when
// the unpacking was under way).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include <boost/filesystem/path.hpp>

#include "common/logging/ilogger.h"
#include "unattended/migration/iquenlo_migration_controller.h"

namespace corvale::unattended {

class QuenloMigrationController final : public IQuenloMigrationController {
public:
    using Done = std::function<void(int, std::string const&)>;

    QuenloMigrationController(std::unique_ptr<common::IDownloader> downloader,
                              std::unique_ptr<UnzipController> unzipController);
    ~QuenloMigrationController() override;

    void migrateToQuenlo(std::string const& url, std::string const& arguments, Done done) override;

    // The attribute's text for `arguments`: the arguments read as a command
    // line after a program's name ("-key value", a bare "-key" reads "1",
    // the last of a repeated key wins), one string member per key, sorted by
    // key; "{}" for text that does not split.
    static std::string attributeText(std::string const& arguments);

    // The steps after unpacking, on the main thread.
    //
    // Writes the attribute of step 4 to `installer`; false, with a warning
    // logged, when it cannot be written.
    bool setExtendedAttributes(boost::filesystem::path const& installer, std::string const& arguments);
    // Step 5 with the program's `arguments` (split as a command line);
    // `done` as above, but the folder stays.
    void executeAsync(boost::filesystem::path const& installer, std::string const& arguments, Done done);
    // Removes, with everything in it, the folder that holds `path`; a
    // missing folder is no error.
    void deleteFileIfExists(boost::filesystem::path const& path);

private:
    void onDownloaded(std::string const& url, std::filesystem::path const& folder, std::string const& arguments,
                      Done const& done, bool ok, std::filesystem::path const& file);
    void onUnzipped(std::filesystem::path const& folder, std::string const& arguments, Done const& done, bool ok);
    void runInstaller(boost::filesystem::path const& installer, std::string const& arguments,
                      std::string const& pathEntry, Done const& done);
    // Clears the running mark, then reports.
    void finish(Done const& done, int code, std::string const& text);
    void executeAsyncShutdown();

    // The running installer, 0 when none runs or it was waited for; under
    // installerMutex_, which also orders a start against a stop.
    pid_t installerPid_ = 0;
    std::mutex installerMutex_;
    // Set once the controller is going: no installer starts any more, and a
    // running one is killed.
    std::atomic<bool> stopRequested_{false};
    // From the start of a migration until its result.
    std::atomic<bool> migrating_{false};
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<UnzipController> unzipController_;
    std::unique_ptr<common::IDownloader> downloader_;
    std::thread installerThread_;
};

} // namespace corvale::unattended
