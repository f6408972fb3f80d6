/*
 * Checks, downloads and records an update for the unattended service, and supplies the production
 * parts the controller is built from. downloadUpdate refuses a version that cannot be a folder
 * name and an archive address that is not https. It then clears old archives from the install root
 * and hands the address to the downloader. On success it stores the version and file path, which
 * installUpdate later reads. Every file-system change the install makes goes through the
 * IInstallFileOperations object, so tests can pass their own, and metrics go through the base
 * class's collectMetric to a local-socket collector built in the constructor.
 */
#include "unattended/updatecontroller/unattended_update_controller.h"

#include <sys/stat.h>

#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/util/application_paths.h"
#include "common/util/assertion.h"
#include "common/util/file_security.h"
#include "downloader/downloader.h"
#include "osapi/files.h"

namespace corvale::unattended {

namespace fs = std::filesystem;

namespace {

class DefaultVersionUpdater final : public IVersionUpdater {
public:
    bool updateVersion(common::IParams const&, std::string const&) override
    {
        BOOST_ASSERT_MSG(false, "Not implemented");
        return true;
    }
};

class DefaultVDDInstaller final : public IVDDInstaller {
public:
    bool installOrUpdateDriver(boost::filesystem::path const&) override
    {
        BOOST_ASSERT_MSG(false, "Not implemented");
        return true;
    }
};

// Production validator that forwards to the shared checker; install treats a null result as an
// invalid signature and stops before touching the installed bundle.
class DefaultFileSecurityValidator final : public IFileSecurityValidator {
public:
    std::unique_ptr<common::util::IFileSecurityContext> validateFileSecurity(boost::filesystem::path const& path) override
    {
        return common::util::validateFileSecurity(path);
    }
};

// Real file-system layer behind IInstallFileOperations. Each method reports failure through the
// returned code, an empty code meaning success, so install can turn it straight into its error
// text.
class InstallFileOperations final : public IInstallFileOperations {
public:
    std::error_code makeFolder(fs::path const& folder, unsigned mode) override
    {
        // mkdir fails with EEXIST on an existing path, which is why install calls this only after
        // finding the folder missing; the process umask further narrows the requested mode.
        if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0)
            return {errno, std::system_category()};
        return {};
    }
    std::error_code rename(fs::path const& from, fs::path const& to) override
    {
        std::error_code error;
        fs::rename(from, to, error);
        return error;
    }
    std::error_code exchange(fs::path const& first, fs::path const& second) override
    {
        // install relies on this swap to replace the installed bundle without first moving it
        // away.
        return osapi::exchangePaths(first, second);
    }
    std::error_code flush(fs::path const& path) override { return osapi::flushTree(path); }
    std::error_code removeAll(fs::path const& path) override
    {
        std::error_code error;
        // A path that does not exist is not an error for remove_all, so finishInstall may call
        // this on a folder install never made.
        fs::remove_all(path, error);
        return error;
    }
};

} // namespace

// The constructor falls back to this when it is handed no file operations.
std::unique_ptr<IInstallFileOperations> IInstallFileOperations::create()
{
    return std::make_unique<InstallFileOperations>();
}

// Takes ownership of every collaborator; params is held by reference and must outlive the
// controller. The base class is built first, so its logger_ already exists when the body hands it
// to the metrics collector.
UnattendedUpdateController::UnattendedUpdateController(
    std::unique_ptr<common::IDownloader> downloader, std::unique_ptr<IVersionUpdater> versionUpdater,
    std::unique_ptr<IVDDInstaller> vddInstaller, std::unique_ptr<IFileSecurityValidator> fileSecurityValidator,
    common::IParams& params, fs::path installRoot, bool customerAttendedAppMode,
    std::unique_ptr<IInstallFileOperations> fileOperations)
    : UpdateController(std::move(downloader), "UnattendedUpdateController"),
      customerAttendedAppMode_(customerAttendedAppMode), params_(params), installRoot_(std::move(installRoot)),
      versionUpdater_(std::move(versionUpdater)), vddInstaller_(std::move(vddInstaller)),
      fileSecurityValidator_(std::move(fileSecurityValidator)),
      fileOperations_(fileOperations ? std::move(fileOperations) : IInstallFileOperations::create())
{
    // collectMetric sends nothing while this pointer is null; every constructor path sets it here.
    metricsCollector_ = std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_);
}

// Production wiring: the default updater, driver installer and signature validator, the
// application's main path as install root, and the real file operations.
UnattendedUpdateController::UnattendedUpdateController(std::unique_ptr<common::IDownloader> downloader,
                                                       common::IParams& params, bool customerAttendedAppMode)
    : UnattendedUpdateController(std::move(downloader), std::make_unique<DefaultVersionUpdater>(),
                                 std::make_unique<DefaultVDDInstaller>(),
                                 std::make_unique<DefaultFileSecurityValidator>(), params,
                                 common::util::getApplicationMainPath(), customerAttendedAppMode)
{
}

UnattendedUpdateController::~UnattendedUpdateController() = default;

// The unattended controller puts no condition on updating.
bool UnattendedUpdateController::isUpdateAllowed() const
{
    return true;
}

// The argument is ignored: every download lands in the install root, the same folder
// removeOldUpdateFiles sweeps and install unpacks into.
std::string UnattendedUpdateController::selectSuitableFolder(std::string const&) const
{
    return installRoot_.string();
}

// Adds the updater version to the record; because collectMetric only emplaces extras, they can
// never replace the version or error values.
void UnattendedUpdateController::collectUnattendedMetric(std::string tag, std::string version,
                                                         unsigned updaterVersion, std::string const& error) const
{
    collectMetric(std::move(tag), std::move(version), error, {{"updaterVersion", updaterVersion}});
}

// Both refusals call done(false) before returning, without any metric or download; otherwise done
// receives the outcome from the downloader's completion.
void UnattendedUpdateController::downloadUpdate(std::string const& url, std::string const& version,
                                                std::function<void(bool)> done)
{
    // Refused before anything is fetched: the version becomes a folder name,
    // and only the authenticated backend may choose what is installed. The
    // address is not logged: it may carry a signature in its query.
    if (!isFolderSafeVersion(version)) {
        logger_.error("Update to version \"{}\" refused: the version does not name a folder", version);
        done(false);
        return;
    }
    if (!isUpdateArchiveAddress(url)) {
        logger_.error("Update to version {} refused: its archive does not come from an https address", version);
        done(false);
        return;
    }
    collectMetric(common::metrics::Tag::Unattended::UnattendedUpdateDownloadStarting, version, "", {});
    removeOldUpdateFiles();
    // this is captured raw, so the controller must outlive the download; version is copied so the
    // lambda keeps its own.
    downloader_->download(url, selectSuitableFolder(""),
                          [this, version, done = std::move(done)](bool ok, fs::path const& file) {
                              // A success that names no file counts as a failure.
                              if (ok && !file.empty()) {
                                  collectMetric(common::metrics::Tag::Unattended::UnattendedUpdateDownloadSuccess,
                                                version, "", {});
                                  // Set only on success; these are the values installUpdate
                                  // unpacks and finishInstall clears.
                                  availableUpdateVersion_ = version;
                                  fileWithFullPath_ = file.string();
                                  done(true);
                              } else {
                                  collectMetric(common::metrics::Tag::Unattended::UnattendedUpdateDownloadFailed,
                                                version, "", {});
                                  done(false);
                              }
                          });
}

// Top-level sweep only: directory_iterator does not recurse and the extension test is
// case-sensitive, so in a root holding a.zip, b.ZIP and sub/c.zip only a.zip goes. Any
// filesystem_error, including a missing root, ends the sweep and is logged; files not yet reached
// stay.
void UnattendedUpdateController::removeOldUpdateFiles() const
{
    try {
        // is_regular_file follows symlinks, so a link to a regular .zip file matches, and
        // fs::remove then deletes the link, not its target.
        for (auto const& entry : fs::directory_iterator(installRoot_)) {
            if (entry.is_regular_file() && entry.path().extension() == ".zip")
                fs::remove(entry.path());
        }
    } catch (fs::filesystem_error const& error) {
        logger_.error("Delete zip files failed: {}", error.what());
    }
}

} // namespace corvale::unattended
