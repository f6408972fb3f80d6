/*
 * Downloads an installer archive from an https address into its own folder under downloads,
 * unpacks it there, checks the signature of the unpacked installer bundle and runs the bundle's
 * program on a worker thread, reporting a (code, text) result through the caller's Done callback.
 * migrateToQuenlo starts the chain: the downloader's callback leads to onDownloaded, the unzip
 * controller's callback leads to onUnzipped, and onUnzipped writes the caller's arguments as a
 * JSON extended attribute before handing the bundle to executeAsync. The atomic migrating_ flag
 * admits one migration at a time, and finish clears it. installerMutex_ guards installerPid_ and
 * stopRequested_, so a shutdown either keeps the installer from being spawned or finds its pid to
 * kill.
 */
#include "unattended/migration/quenlo_migration_controller.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "archive/unpacked.h"
#include "archive/unzip_controller.h"
#include "common/util/file_security.h"
#include "common/util/identifiers.h"
#include "common/util/strings.h"
#include "downloader/downloader.h"
#include "osapi/extended_attributes.h"
#include "service-runtime/params/command_line_params.h"
#include "unattended/updatecontroller/iupdate_controller.h"

namespace corvale::unattended {

namespace {

namespace fs = std::filesystem;

constexpr char kDownloadsFolder[] = "downloads";
// Length of the random id that names each migration's own subfolder of downloads.
constexpr std::size_t kFolderIdLength = 10;
constexpr char kInstallerBundle[] = "QuenloUnattendedInstaller.app";
constexpr char kInstallerProgram[] = "QuenloUnattendedInstaller";
// Name of the extended attribute on the installer bundle that carries the caller's arguments as a
// JSON object.
constexpr char kAttributeName[] = "com.varlo.quenlo";
// The installer's command line holds only this fixed flag; the caller's arguments reach the
// installer only through the extended attribute.
constexpr char kInstallerArguments[] = "-silent";
// Together with PATH, this is the installer's whole environment, because the envp handed to
// posix_spawn replaces the agent's environment.
constexpr char kInstallerWorkingDirectory[] = "INSTALLER_WORKING_DIRECTORY=./quenlo_installer";

// Every failure reports code 0 with one of these texts, while success reports code 0 with an empty
// text, so a caller tells the two apart by the text.
constexpr char kStillInProgress[] = "A MigrateToQuenlo operation is still in progress";
constexpr char kEmptyUrl[] = "Empty URL parameter provided for MigrateToQuenlo";
constexpr char kNoDownloadFolder[] = "Could not create download directory";
constexpr char kDownloadFailed[] = "Download failed";
constexpr char kUnzippingFailed[] = "Unzipping failed";
constexpr char kInvalidSignature[] = "Invalid signature";
constexpr char kStartFailed[] = "Failed to start installer";
constexpr char kWaitFailed[] = "Failed to wait for the installer process";
constexpr char kStopped[] = "Installer started, but it was requested to stop";
constexpr char kInstallerFailed[] = "Installer started, but failed";

// A C string array that ends with a null pointer, over `texts`, which must
// outlive it.
std::vector<char*> nullTerminated(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    // posix_spawn finds the end of argv and envp by this null pointer.
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// The returned controller owns the downloader and the unzip controller from here on.
std::unique_ptr<IQuenloMigrationController>
IQuenloMigrationController::create(std::unique_ptr<common::IDownloader> downloader,
                                   std::unique_ptr<UnzipController> unzipController)
{
    return std::make_unique<QuenloMigrationController>(std::move(downloader), std::move(unzipController));
}

QuenloMigrationController::QuenloMigrationController(std::unique_ptr<common::IDownloader> downloader,
                                                     std::unique_ptr<UnzipController> unzipController)
    : logger_(common::ILogger::create("QuenloMigrationController")),
      unzipController_(std::move(unzipController)),
      downloader_(std::move(downloader))
{
}

QuenloMigrationController::~QuenloMigrationController()
{
    // A running installer is killed and its thread is joined before any member goes, because that
    // thread calls back into this object.
    executeAsyncShutdown();
    // An unpacking under way ends here; its result, when the unzip
    // controller's queue still runs it, finds the controller going.
    unzipController_.reset();
    downloader_.reset();
}

// stopRequested_ is set under the same lock that runInstaller takes before spawning, so
// runInstaller either sees the stop and spawns nothing or has already stored installerPid_ for the
// kill below.
void QuenloMigrationController::executeAsyncShutdown()
{
    {
        std::lock_guard lock(installerMutex_);
        stopRequested_ = true;
        // Only an installer that still runs is killed: one that has ended
        // but is not yet waited for keeps its own result.
        siginfo_t info{};
        // WNOHANG makes waitid return at once and WNOWAIT leaves the child waitable, so
        // runInstaller's waitpid can still collect it; si_pid stays 0 while the child has not
        // exited.
        if (installerPid_ > 0 && ::waitid(P_PID, static_cast<id_t>(installerPid_), &info,
                                          WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == 0) {
            logger_->warning("Stop requested before process finished, sending kill signal");
            ::kill(installerPid_, SIGKILL);
        }
    }
    // The join happens outside the lock because runInstaller takes installerMutex_ to clear
    // installerPid_ after its wait; joining while holding the lock would deadlock.
    if (installerThread_.joinable())
        installerThread_.join();
}

void QuenloMigrationController::finish(Done const& done, int code, std::string const& text)
{
    // migrating_ is cleared before done runs, so a done that starts another migration is admitted.
    migrating_ = false;
    done(code, text);
}

void QuenloMigrationController::migrateToQuenlo(std::string const& url, std::string const& arguments, Done done)
{
    // exchange tests and sets the flag in one atomic step, so only one of two concurrent calls
    // proceeds; the refused call reports through done directly, leaving the flag that the running
    // migration holds untouched.
    if (migrating_.exchange(true)) {
        logger_->error("%s", kStillInProgress);
        done(0, kStillInProgress);
        return;
    }
    if (url.empty()) {
        logger_->error("%s", kEmptyUrl);
        finish(done, 0, kEmptyUrl);
        return;
    }
    // The URL appears in the log only in this escaped form.
    std::string const shownUrl = common::util::escapedForLog(url);
    // An address that isUpdateArchiveAddress rejects is reported as a failed download, and no
    // request is made.
    if (!isUpdateArchiveAddress(url)) {
        logger_->error("Refusing to download %s: installer archives come only from https addresses",
                       shownUrl.c_str());
        finish(done, 0, kDownloadFailed);
        return;
    }

    // The path is relative to the current working directory, for example downloads/ followed by a
    // 10-character id.
    fs::path const folder = fs::path(kDownloadsFolder) / common::util::generateNanoId(kFolderIdLength);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        logger_->error("Could not create folder %s, because of the following error: %s.", folder.c_str(),
                       error.message().c_str());
        finish(done, 0, kNoDownloadFolder);
        return;
    }

    logger_->debug("Downloading %s", shownUrl.c_str());
    // url, folder, arguments and done are copied into the callback because the download finishes
    // after this call has returned; only this is captured by pointer.
    downloader_->download(url, folder, [this, url, folder, arguments, done](bool ok, fs::path const& file) {
        onDownloaded(url, folder, arguments, done, ok, file);
    });
}

void QuenloMigrationController::onDownloaded(std::string const& url, fs::path const& folder,
                                             std::string const& arguments, Done const& done, bool ok,
                                             fs::path const& file)
{
    if (!ok) {
        // The folder stays, with whatever the download left in it.
        logger_->error("Failed to download %s", common::util::escapedForLog(url).c_str());
        finish(done, 0, kDownloadFailed);
        return;
    }
    logger_->info("Unzipping %s", file.c_str());
    // The unzip controller takes boost::filesystem paths, built here from the native strings; the
    // archive is unpacked into the folder it was downloaded to.
    unzipController_->unzip(boost::filesystem::path(file.native()), boost::filesystem::path(folder.native()),
                            [this, folder, arguments, done](bool unzipped) {
                                onUnzipped(folder, arguments, done, unzipped);
                            });
}

void QuenloMigrationController::onUnzipped(fs::path const& folder, std::string const& arguments, Done const& done,
                                           bool ok)
{
    // The bundle is expected at the top level of the unpacked folder.
    boost::filesystem::path const installer = boost::filesystem::path(folder.native()) / kInstallerBundle;
    // After a shutdown request, deleteFileIfExists removes the whole download folder (the bundle's
    // parent) and the chain ends before anything runs.
    if (stopRequested_) {
        deleteFileIfExists(installer);
        return;
    }
    // What the archive says of its modes must not let anybody else change
    // the installer between its signature check and its start.
    if (ok && !archive::keepWritableByOwnerOnly(folder)) {
        logger_->error("Cannot take the write permission of others off %s", folder.c_str());
        ok = false;
    }
    if (!ok) {
        deleteFileIfExists(installer);
        finish(done, 0, kUnzippingFailed);
        return;
    }
    // A failed attribute write is only logged, and the installer still starts.
    setExtendedAttributes(installer, arguments);
    // For success and failure alike, the completion removes the download folder before finish
    // releases the migration flag.
    executeAsync(installer, kInstallerArguments, [this, installer, done](int code, std::string const& text) {
        deleteFileIfExists(installer);
        finish(done, code, text);
    });
}

std::string QuenloMigrationController::attributeText(std::string const& arguments)
{
    // The leading word stands for the program's name, which a command line
    // starts with and the reading skips.
    auto const tokens =
        common::util::trySplitArgumentsString("dummy " + arguments).value_or(std::vector<std::string>{});
    // When the arguments cannot be split, the token list is empty apart from the leading word.
    common::CommandLineParams const params(tokens, common::IParams::AccessLevel::ReadRemove);
    boost::json::object object;
    // Each key the parser finds becomes a string member of the object, read with an empty default,
    // and serialize gives compact JSON.
    for (auto const& key : params.getKeys())
        object[key] = params.getValue(key, "");
    return boost::json::serialize(object);
}

bool QuenloMigrationController::setExtendedAttributes(boost::filesystem::path const& installer,
                                                      std::string const& arguments)
{
    auto const written =
        osapi::systemExtendedAttributes().write(installer.native(), kAttributeName, attributeText(arguments));
    if (!written) {
        logger_->warning("Cannot set the attribute %s of %s: %s", kAttributeName, installer.c_str(),
                         written.error().message().c_str());
        return false;
    }
    return true;
}

void QuenloMigrationController::executeAsync(boost::filesystem::path const& installer, std::string const& arguments,
                                             Done done)
{
    // The signature is checked on the main thread before any worker starts; on failure, done is
    // the wrapper from onUnzipped, so the folder is still removed and the flag is still cleared.
    if (!common::util::validateFileSecurity(installer)) {
        logger_->error("Signature of %s is invalid", installer.c_str());
        done(0, kInvalidSignature);
        return;
    }
    // The earlier installer thread is joined before the member is reassigned, because assigning
    // over a joinable std::thread calls std::terminate.
    if (installerThread_.joinable())
        installerThread_.join();
    // Read here, on the main thread, where the environment is changed if at all.
    char const* const path = std::getenv("PATH");
    // When PATH is unset, the entry is "PATH=" with an empty value.
    std::string pathEntry = std::string("PATH=") + (path ? path : "");
    // The thread owns copies of everything it uses, and done is moved into it.
    installerThread_ = std::thread([this, installer, arguments, pathEntry = std::move(pathEntry),
                                    done = std::move(done)] { runInstaller(installer, arguments, pathEntry, done); });
}

void QuenloMigrationController::runInstaller(boost::filesystem::path const& installer, std::string const& arguments,
                                             std::string const& pathEntry, Done const& done)
{
    // argv[0] is this executable inside the bundle, for example
    // downloads/<id>/QuenloUnattendedInstaller.app/Contents/MacOS/QuenloUnattendedInstaller.
    boost::filesystem::path const program = installer / "Contents" / "MacOS" / kInstallerProgram;
    std::vector<std::string> argumentTexts{program.string()};
    // With kInstallerArguments, this adds the single token -silent.
    for (auto& token : common::util::trySplitArgumentsString(arguments).value_or(std::vector<std::string>{}))
        argumentTexts.push_back(std::move(token));
    std::vector<std::string> environmentTexts{kInstallerWorkingDirectory, pathEntry};
    // argv and envp point into argumentTexts and environmentTexts, which live until this function
    // returns, past the spawn.
    auto const argv = nullTerminated(argumentTexts);
    auto const envp = nullTerminated(environmentTexts);

    logger_->info("Executing %s", program.c_str());
    pid_t pid = 0;
    int spawned = 0;
    {
        std::lock_guard lock(installerMutex_);
        if (stopRequested_) {
            // -1 marks a stop seen before spawning; posix_spawn itself returns 0 or a positive
            // error number, so the two cannot be confused.
            spawned = -1;
        } else {
            // The installer sees the standard streams and no other
            // descriptor of the agent's.
            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
            // posix_spawn returns its error as the result rather than in errno, and pid is
            // meaningful only when the result is 0.
            spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
            ::posix_spawn_file_actions_destroy(&actions);
            // The pid is stored under the lock, so executeAsyncShutdown either sees it or saw
            // stopRequested_ before this block.
            if (spawned == 0)
                installerPid_ = pid;
        }
    }
    if (spawned == -1) {
        logger_->info("%s", kStopped);
        done(0, kStopped);
        return;
    }
    if (spawned != 0) {
        logger_->error("Failed to start installer, posix_spawn returns %d", spawned);
        done(0, kStartFailed);
        return;
    }

    int status = 0;
    pid_t waited = -1;
    int waitError = 0;
    // The loop runs until waitpid returns this child; EINTR retries, and any other failure keeps
    // errno in waitError and leaves with waited != pid.
    while ((waited = ::waitpid(pid, &status, 0)) != pid) {
        if (waited < 0 && errno == EINTR) {
            logger_->debug("waitpid() was interrupted, lets try again");
            continue;
        }
        waitError = errno;
        break;
    }
    {
        std::lock_guard lock(installerMutex_);
        // The pid is cleared once the child has been reaped, so a later shutdown does not probe or
        // signal a pid that may since belong to another process.
        installerPid_ = 0;
    }

    if (waited != pid) {
        // After a stop the wait may fail because the installer is gone; the
        // migration still ends with one result.
        if (stopRequested_) {
            logger_->info("%s", kStopped);
            done(0, kStopped);
            return;
        }
        logger_->error("Error while waiting for the installer process, error code: %d", waitError);
        done(0, kWaitFailed);
        return;
    }
    // Exit status 0 is the success result (0, "").
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        logger_->info("Installer finished successfully with exit code %d", 0);
        done(0, "");
    } else if (WIFEXITED(status)) {
        int const code = WEXITSTATUS(status);
        logger_->info("Installer failed with exit code %d", code);
        done(code, "Installer failed with exit code " + std::to_string(code));
    } else if (stopRequested_) {
        logger_->info("%s", kStopped);
        done(0, kStopped);
    } else {
        if (WIFSIGNALED(status))
            logger_->error("Installer process was signaled, signal code: %d", WTERMSIG(status));
        else if (WIFSTOPPED(status))
            logger_->error("Installer process was stopped, status: %d", WSTOPSIG(status));
        done(0, kInstallerFailed);
    }
}

// Removes the parent folder of path with everything in it, not path alone; for the installer
// bundle, that is the whole download folder, archive included.
void QuenloMigrationController::deleteFileIfExists(boost::filesystem::path const& path)
{
    fs::path const folder = fs::path(path.native()).parent_path();
    // An empty parent, as for a bare name, is left alone, so remove_all never gets an empty path;
    // removal errors are only logged.
    if (folder.empty())
        return;
    std::error_code error;
    fs::remove_all(folder, error);
    if (error)
        logger_->warning("Cannot delete directory %s, error: %s", folder.c_str(), error.message().c_str());
}

} // namespace corvale::unattended
