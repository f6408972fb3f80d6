// The applet controller: parameters where the hosted session reads them, and
// a downloaded applet unpacked, checked and started.
#include "unattended/applet/applet_controller.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "archive/program.h"
#include "archive/unpacked.h"
#include "archive/zip.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/application_paths.h"
#include "common/util/identifiers.h"
#include "osapi/extended_attributes.h"
#include "osapi/files.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/params/secret_params_file.h"
#include "unattended/applet/applet_cache.h"

namespace corvale::unattended {

namespace fs = std::filesystem;

namespace {

// Unpack folders live under <working folder>/var/tmp, each named with the prefix followed by six
// random characters.
constexpr char kExtractionParent[] = "var/tmp";
constexpr char kExtractionPrefix[] = "Helmora Remote Support - ";
constexpr std::size_t kExtractionSuffixLength = 6;
constexpr char kSuffixAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Owner read and write only; every parameters file this controller writes gets this mode.
constexpr unsigned kPrivateFileMode = 0600;
constexpr char kTemporarySuffix[] = ".tmp";

// The parameters text as the applet reads it: one line.
std::error_code writeParams(fs::path const& file, std::string const& text)
{
    // The trailing newline is added here, so callers pass the text without one. A non-empty
    // error_code converts to true, and callers treat that as a failed write.
    return osapi::replaceFile(file, text + "\n", kPrivateFileMode, kTemporarySuffix);
}

} // namespace

// Options stay at their defaults here, and the constructor fills those in.
std::unique_ptr<IAppletController> IAppletController::create(std::unique_ptr<common::ITaskQueue> queue,
                                                             std::unique_ptr<IAppletCache> cache,
                                                             std::shared_ptr<IUserInterfaceController>,
                                                             common::IParams& params,
                                                             std::unique_ptr<common::ILogger> logger)
{
    return std::make_unique<AppletController>(std::move(queue), std::move(cache), params, std::move(logger),
                                              AppletController::Options{});
}

AppletController::AppletController(std::unique_ptr<common::ITaskQueue> queue, std::unique_ptr<IAppletCache> cache,
                                   common::IParams& params, std::unique_ptr<common::ILogger> logger, Options options)
    : queue_(std::move(queue)),
      cache_(std::move(cache)),
      params_(params),
      logger_(std::move(logger)),
      options_(std::move(options))
{
    // Empty options mean the working path and the system's extended attributes; a caller can pass
    // others to redirect both.
    if (options_.workingFolder.empty())
        options_.workingFolder = common::util::getWorkingPath();
    if (options_.extendedAttributes == nullptr)
        options_.extendedAttributes = &osapi::systemExtendedAttributes();
}

AppletController::~AppletController()
{
    // Tasks still queued hold this object; they go first.
    queue_->finish(common::EMPTY_TASK, true);
}

// Returns at once. The download runs as a task on the queue and ends in onAppletDownloaded, which
// unpacks, writes the parameters and launches.
void AppletController::startApplet(std::string const& fallbackUrl, std::string const& appletUrl,
                                   std::string const& paramsUrl, std::string const& version)
{
    queue_->push([this, fallbackUrl, appletUrl, paramsUrl, version](bool&, std::size_t) {
        cache_->download(fallbackUrl, appletUrl, paramsUrl, version,
                         [this](fs::path const& package, std::string const& params) {
                             onAppletDownloaded(package, params);
                         });
    });
}

void AppletController::updateApplet(std::string const& appletUrl, std::string const& version)
{
    // Only fills the cache; nothing is unpacked or launched.
    queue_->push([this, appletUrl, version](bool&, std::size_t) { cache_->downloadAppletOnly(appletUrl, version); });
}

// Calls the cache directly rather than through the queue, and writes the parameters into the
// working folder.
void AppletController::downloadParams(std::string const& paramsUrl, std::function<void()> done)
{
    cache_->downloadParamsOnly(paramsUrl, [this, done = std::move(done)](fs::path const&, std::string const& params) {
        if (!params.empty()) {
            // A failed save is only logged; done still runs afterwards.
            if (auto const error = writeParams(options_.workingFolder / kSessionParamsFileName, params))
                logger_->error("unable to save params.json to '%s'", options_.workingFolder.c_str());
        }
        // The caller learns the download is over either way: a join waits
        // for it, and a failure must not hold every later join back.
        if (done)
            done();
    });
}

// Runs its steps in order and stops at the first failure: unpack, write the backend's parameters
// beside the bundle, launch. The backend's text goes into the same file that extraction filled
// from the bundle's attribute. When both exist, the backend's text replaces the attribute's; when
// params is empty, the attribute's copy stays.
void AppletController::onAppletDownloaded(fs::path const& package, std::string const& params)
{
    if (package.empty()) {
        logger_->error("unable get applet from cache");
        return;
    }
    const auto bundle = extractAppletToInstallFolder(package);
    if (bundle.empty()) {
        logger_->error("unable to extract applet to install folder");
        return;
    }
    if (!params.empty() && writeParams(bundle.parent_path() / kSessionParamsFileName, params)) {
        logger_->error("unable to save params.json");
        return;
    }
    launchApplet(bundle);
}

fs::path AppletController::extractAppletToInstallFolder(fs::path const& package)
{
    // The parent is created with create_directories, but the leaf with mkdir alone, which fails if
    // the path already exists. An existing path is therefore never reused, and the folder has mode
    // 0700, less any umask, from its creation.
    const fs::path parent = options_.workingFolder / kExtractionParent;
    const fs::path folder =
        parent / (kExtractionPrefix + common::util::generateNanoId(kExtractionSuffixLength, kSuffixAlphabet));
    std::error_code error;
    fs::create_directories(parent, error);
    // A folder of our own, new, that only this user may enter.
    if (error || ::mkdir(folder.c_str(), 0700) != 0) {
        logger_->error("unable to create destination folder: '%s'", folder.c_str());
        return {};
    }
    logger_->info("unpack applet to: '%s'", folder.c_str());
    // unpack returns an optional exit code: 0 is success, and a missing code counts as failure. A
    // successful unpack that cannot be limited to owner-only writes is turned into a failure with
    // operation_not_permitted.
    auto code = archive::unpack(package, folder, error);
    if (code == 0 && !archive::keepWritableByOwnerOnly(folder)) {
        code = std::nullopt;
        error = std::make_error_code(std::errc::operation_not_permitted);
    }
    if (code != 0) {
        // -1 is logged when there is no exit code.
        logger_->error("unable to unpack archive: %d", code ? *code : -1);
        logger_->debug("unpack%s", archive::exitText(code, error).c_str());
        return {};
    }
    logger_->info("applet extracted to: '%s'", folder.c_str());

    const fs::path bundle = folder / kAppletBundleName;
    // Parameters stored in the bundle's extended attribute, if any, are written next to the
    // bundle. A failed read or write is only logged at debug level and does not stop the launch.
    auto const attribute = options_.extendedAttributes->read(bundle, kAppletParamsAttribute);
    if (!attribute) {
        logger_->debug("unable to prepare params: %d", attribute.error().value());
    } else if (auto const written = writeParams(folder / kSessionParamsFileName, *attribute)) {
        logger_->debug("unable to prepare params: %d", written.value());
    }
    // The returned path is folder/kAppletBundleName, and onAppletDownloaded relies on its parent
    // being the unpack folder.
    return bundle;
}

void AppletController::launchApplet(fs::path const& bundle)
{
    const fs::path daemon = bundle / "Contents" / "MacOS" / kAppletDaemonName;
    // The signature is checked before the secrets are read, so a bundle that fails the check never
    // receives them.
    if (!archive::hasValidSignature(bundle)) {
        logger_->error("unable to launch: '%s'", daemon.c_str());
        logger_->error("the applet's signature is not valid: '%s'", bundle.c_str());
        return;
    }
    // The safe store's blob and salt reach the applet in a file only this
    // user may read, which goes when the daemon's first instance has ended.
    const std::map<std::string, std::string> secrets = {{"Encrypted", params_.getValue("Encrypted", {})},
                                                        {"Salt", params_.getValue("Salt", {})}};
    // Missing Encrypted or Salt values are passed as empty strings through getValue's default; if
    // the file cannot be created, the launch stops.
    const auto secretsFile = common::SecretParamsFile::create(bundle.parent_path(), kAppletDaemonName, secrets);
    if (!secretsFile) {
        logger_->error("unable to launch: '%s'", daemon.c_str());
        return;
    }
    std::error_code error;
    // The daemon gets -regsvc, plus the secrets-file path after an option formed from a dash and
    // kSecretParamsFileKey. Exit code 0 counts as launched.
    const auto code = archive::run(daemon, {"-regsvc", std::string("-") + common::kSecretParamsFileKey,
                                            secretsFile->path().string()},
                                   error);
    if (code == 0)
        logger_->info("applet launched: '%s'", daemon.c_str());
    else
        logger_->error("unable to launch: '%s'", daemon.c_str());
}

} // namespace corvale::unattended
