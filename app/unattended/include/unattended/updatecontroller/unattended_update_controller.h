#pragma once
// The agent's update controller.
//
// downloadUpdate() removes the archives ("*.zip", case as written) left in
// the install root, then downloads the new one there. installUpdate() puts
// the downloaded version in place of the bundle "BrivantRemoteSupportUnattended.app"
// in the install root, on the calling thread, and calls `done` once before it
// returns:
//  1. metric "unattended-update-install-starting";
//  2. the unpack folder <install root>/<version> and the holding folder
//     <install root>/"old" are made (mode 0755) unless something of that
//     name is there already, which is used as it is;
//  3. the archive is tested ("unzip -t") and its listing checked
//     (archive/zip.h), then unpacked into the unpack folder, where nothing
//     stays writable by group or others;
//  4. the unpacked bundle must carry an accepted code signature;
//  5. the new bundle is written to the disk, moves into the holding folder
//     and there trades places with the installed one in a single step. The
//     bundle's path thus holds a whole bundle, old or new, whenever the
//     process ends or the power fails; what a step left in the holding folder
//     goes with it (the agent's start removes a leftover one).
// Whatever the outcome, the unpack and holding folders are removed (with the
// old bundle after a swap) and the archive stays. A failure is reported as the
// error record "unattended-update-install-failed" with one of these texts:
//   "Cannot create unzip folder: (<category>:<errno>) <message>"
//   "Cannot create old folder: (<category>:<errno>) <message>"
//   "Broken archive"
//   "`unzip -q -o '<archive>' -d '<unpack folder>'` failed with exit code: <code>"
//   "update verification failed, because of an invalid signature"
//   <the message of the error that stopped the flush, the move or the swap>
// A version that does not name a folder (isFolderSafeVersion) is refused
// before anything is made, with "Cannot create unzip folder: ...".

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "unattended/updatecontroller/update_controller.h"

namespace common {
class IParams;
namespace util {
class IFileSecurityContext;
}
} // namespace common

namespace corvale::unattended {

// Writes the installed version where the system keeps it; not used here.
class IVersionUpdater {
public:
    virtual ~IVersionUpdater() = default;
    virtual bool updateVersion(common::IParams const& params, std::string const& version) = 0;
};

// Installs or updates a display driver; not used here.
class IVDDInstaller {
public:
    virtual ~IVDDInstaller() = default;
    virtual bool installOrUpdateDriver(boost::filesystem::path const& path) = 0;
};

// Whether unpacked code may be installed: a context for an accepted
// signature, none otherwise.
class IFileSecurityValidator {
public:
    virtual ~IFileSecurityValidator() = default;
    virtual std::unique_ptr<common::util::IFileSecurityContext>
    validateFileSecurity(boost::filesystem::path const& path) = 0;
};

// The file operations of an installation, so that tests can make each step
// fail (a test running as root passes every folder's mode).
class IInstallFileOperations {
public:
    virtual ~IInstallFileOperations() = default;
    // mkdir(2) with `mode`.
    virtual std::error_code makeFolder(std::filesystem::path const& folder, unsigned mode) = 0;
    virtual std::error_code rename(std::filesystem::path const& from, std::filesystem::path const& to) = 0;
    // Swaps the two names in one step (osapi::exchangePaths).
    virtual std::error_code exchange(std::filesystem::path const& first, std::filesystem::path const& second) = 0;
    // Writes everything at and below `path` to the disk (osapi::flushTree).
    virtual std::error_code flush(std::filesystem::path const& path) = 0;
    // Removes `path` with everything below it; a missing one is no error.
    virtual std::error_code removeAll(std::filesystem::path const& path) = 0;

    // The real ones.
    static std::unique_ptr<IInstallFileOperations> create();
};

class UnattendedUpdateController final : public UpdateController {
public:
    // An empty `fileOperations` gives the real ones.
    UnattendedUpdateController(std::unique_ptr<common::IDownloader> downloader,
                               std::unique_ptr<IVersionUpdater> versionUpdater,
                               std::unique_ptr<IVDDInstaller> vddInstaller,
                               std::unique_ptr<IFileSecurityValidator> fileSecurityValidator,
                               common::IParams& params, std::filesystem::path installRoot,
                               bool customerAttendedAppMode,
                               std::unique_ptr<IInstallFileOperations> fileOperations = nullptr);
    // The default components, the folder that holds the running bundle as
    // the install root.
    UnattendedUpdateController(std::unique_ptr<common::IDownloader> downloader, common::IParams& params,
                               bool customerAttendedAppMode);
    ~UnattendedUpdateController() override;

    void downloadUpdate(std::string const& url, std::string const& version, std::function<void(bool)> done) override;
    void installUpdate(std::wstring const& serviceName, bool useLegacyUpdate, std::function<void(bool)> done,
                       std::vector<std::wstring> const& arguments) override;
    bool isUpdateAllowed() const override;
    // The install root, whatever the hint.
    std::string selectSuitableFolder(std::string const& hint) const override;

private:
    void collectUnattendedMetric(std::string tag, std::string version, unsigned updaterVersion,
                                 std::string const& error) const;
    void removeOldUpdateFiles() const;
    // The failure text of an installation, or empty when the new bundle is in place.
    std::string install(std::filesystem::path const& unpackFolder, std::filesystem::path const& oldFolder) const;
    void finishInstall(bool ok, std::string const& error, std::filesystem::path const& unpackFolder,
                       std::filesystem::path const& oldFolder, std::function<void(bool)> const& done);

    [[maybe_unused]] bool customerAttendedAppMode_;
    [[maybe_unused]] common::IParams& params_;
    std::filesystem::path installRoot_;
    std::unique_ptr<IVersionUpdater> versionUpdater_;
    std::unique_ptr<IVDDInstaller> vddInstaller_;
    std::unique_ptr<IFileSecurityValidator> fileSecurityValidator_;
    std::unique_ptr<IInstallFileOperations> fileOperations_;
};

} // namespace corvale::unattended
