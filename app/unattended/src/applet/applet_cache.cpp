// The applet cache: packages kept per version, parameters fetched anew.
#include "unattended/applet/applet_cache.h"

#include <system_error>

#include "common/logging/ilogger.h"
#include "common/util/application_paths.h"
#include "common/util/identifiers.h"
#include "common/util/strings.h"
#include "downloader/downloader.h"
#include "unattended/updatecontroller/iupdate_controller.h"

namespace corvale::unattended {

namespace fs = std::filesystem;

namespace {

// This is the subfolder of the application's main path that create() uses as the download root;
// each version gets a folder of its own under it.
constexpr char kDownloadFolder[] = "downloads";
// Sets the length and the characters of the random folder name used when no version is given.
constexpr std::size_t kRandomFolderLength = 10;
constexpr char kRandomFolderAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The number of tries passed to the downloader's get() for the parameters.
constexpr int kParamsTries = 3;

// Every entry of `folder` (hidden ones too), or none when it is no folder.
std::vector<fs::path> getFilesFromFolder(fs::path const& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return files;
    // Stops at the first iteration error without throwing and returns the entries gathered so far.
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        files.push_back(it->path());
    return files;
}

} // namespace

// Builds the cache over the real download root; the constructor takes the root directly, so
// another root can be injected.
std::unique_ptr<IAppletCache> IAppletCache::create(std::unique_ptr<common::IDownloader>&& downloader)
{
    return std::make_unique<AppletCache>(std::move(downloader), common::ILogger::create("AppletCache"),
                                         common::util::getApplicationMainPath() / kDownloadFolder);
}

AppletCache::AppletCache(std::unique_ptr<common::IDownloader> downloader, std::unique_ptr<common::ILogger> logger,
                         fs::path downloadRoot)
    : downloader_(std::move(downloader)), logger_(std::move(logger)), downloadRoot_(std::move(downloadRoot))
{
}

AppletCache::~AppletCache() = default;

// Returns the version's folder, creating it when missing. It returns an empty path when the
// version fails isFolderSafeVersion or the folder cannot be created. An empty version gets a new
// random ten-character name on each call, so unversioned downloads do not reuse a folder.
fs::path AppletCache::getDestinationFolder(std::string const& version) const
{
    if (!version.empty() && !isFolderSafeVersion(version)) {
        logger_->error("version names no folder: '%s'", version.c_str());
        return {};
    }
    const fs::path folder =
        downloadRoot_ / (version.empty() ? common::util::generateNanoId(kRandomFolderLength, kRandomFolderAlphabet)
                                         : version);
    std::error_code error;
    // symlink_status does not follow links, so an existing link at this path counts as existing
    // and is returned as is rather than created over.
    if (!fs::exists(fs::symlink_status(folder, error))) {
        fs::create_directories(folder, error);
        if (error)
            return {};
    }
    return folder;
}

// A version counts as cached when its folder holds exactly one entry, and that entry is returned.
// An empty folder, or one with two or more entries, yields an empty path, so the caller downloads
// again. The lookup also creates the version folder through getDestinationFolder.
fs::path AppletCache::getStoredBinariesPath(std::string const& version) const
{
    if (version.empty()) {
        logger_->warning("version is empty");
        return {};
    }
    const auto folder = getDestinationFolder(version);
    if (folder.empty())
        return {};
    const auto files = getFilesFromFolder(folder);
    if (files.size() == 1)
        return files.front();
    if (files.size() > 1)
        logger_->warning("more then one file found");
    return {};
}

// Does nothing when no delegate is set.
void AppletCache::tellDelegate(AppletDownloadStatus status)
{
    if (auto* delegate = getDelegate())
        delegate->onAppletDownloadStatus(status);
}

// Downloads into the version's folder and calls completion once: with the file on success or an
// empty path on failure. The parameters argument is empty in both cases.
void AppletCache::downloadApplet(std::string const& url, std::string const& version, Completion completion)
{
    const auto folder = getDestinationFolder(version);
    logger_->info("download applet from: '%s' to '%s'", url.c_str(), folder.c_str());
    // Started is reported before the folder check, so the delegate sees Started and then Failed
    // even when no download is attempted.
    tellDelegate(AppletDownloadStatus::Started);
    // The lambda captures this, so the cache must outlive the downloader's callback. A success
    // flag with an empty path still counts as failure.
    auto finished = [this, url, completion = std::move(completion)](bool ok, fs::path const& file) {
        if (ok && !file.empty()) {
            tellDelegate(AppletDownloadStatus::Succeeded);
            logger_->info("applet downloaded to: '%s'", file.c_str());
            completion(file, {});
            return;
        }
        tellDelegate(AppletDownloadStatus::Failed);
        logger_->error("unable to download applet from: '%s'", url.c_str());
        completion({}, {});
    };
    // A version with no folder of its own fails as an uncreatable folder does.
    if (folder.empty()) {
        finished(false, {});
        return;
    }
    downloader_->download(url, folder, std::move(finished));
}

// Fetches the parameters text and passes it to completion together with package. On failure with a
// fallback URL, the fallback applet is downloaded into a random folder, and completion receives
// that package with empty parameters. With no fallback, completion runs with empty values only
// when completeOnFailure is set; otherwise it is not called at all.
void AppletCache::downloadParams(std::string const& paramsUrl, fs::path const& package, Completion completion,
                                 std::string const& fallbackUrl, bool completeOnFailure)
{
    auto finished = [this, package, completion = std::move(completion), fallbackUrl,
                     completeOnFailure](bool ok, std::string const& body) {
        // An empty body counts as a failure, just as a failed request does.
        if (ok && !body.empty()) {
            logger_->info("params downloaded");
            completion(package, body);
            return;
        }
        logger_->info("Unable to download the session params.");
        if (!fallbackUrl.empty()) {
            logger_->info("Trying to download the session params from the fallback url: %s", fallbackUrl.c_str());
            downloadApplet(fallbackUrl, {}, completion);
        } else if (completeOnFailure) {
            completion({}, {});
        }
    };
    // The parameters name the session the machine joins: only the
    // authenticated backend may give them.
    if (!common::util::hasScheme(paramsUrl, "https")) {
        // Goes through finished, so a refused address takes the same fallback or completion path
        // as a failed download.
        logger_->error("Refused the session params from '%s': not an https address",
                       common::util::escapedForLog(paramsUrl).c_str());
        finished(false, {});
        return;
    }
    logger_->info("get params from: '%s'", paramsUrl.c_str());
    downloader_->get(paramsUrl, std::move(finished), kParamsTries);
}

// The order of attempts is as follows. If the applet URL, the params URL or the version is empty,
// only the fallback applet is fetched. If a package is cached, only the parameters are fetched.
// Otherwise the applet is downloaded first, then its parameters, and a failed applet download
// falls back. For example, version "2.1" whose folder holds one file skips the applet download.
void AppletCache::download(std::string const& fallbackUrl, std::string const& appletUrl, std::string const& paramsUrl,
                           std::string const& version, Completion completion)
{
    if (appletUrl.empty() || paramsUrl.empty() || version.empty()) {
        downloadApplet(fallbackUrl, {}, std::move(completion));
        return;
    }
    if (auto cached = getStoredBinariesPath(version); !cached.empty()) {
        // completeOnFailure is false here, so with an empty fallbackUrl a failed parameters fetch
        // ends without calling completion.
        downloadParams(paramsUrl, cached, std::move(completion), fallbackUrl, false);
        return;
    }
    downloadApplet(appletUrl, version,
                   [this, fallbackUrl, appletUrl, paramsUrl, completion = std::move(completion)](
                       fs::path const& package, std::string const&) {
                       if (package.empty()) {
                           logger_->warning("unable to download applet from '%s', fallback", appletUrl.c_str());
                           downloadApplet(fallbackUrl, {}, completion);
                       } else {
                           downloadParams(paramsUrl, package, completion, fallbackUrl, false);
                       }
                   });
}

// Only fills the cache for later download() calls and reports through the log and the delegate. It
// returns at once when the version's package is already stored.
void AppletCache::downloadAppletOnly(std::string const& appletUrl, std::string const& version)
{
    if (appletUrl.empty() || version.empty()) {
        logger_->warning("Cannot download applet to cache, missing param.");
        return;
    }
    if (!getStoredBinariesPath(version).empty()) {
        logger_->info("Applet is in the cache. Version: %s", version.c_str());
        return;
    }
    downloadApplet(appletUrl, version, [this, appletUrl, version](fs::path const& package, std::string const&) {
        if (package.empty())
            logger_->warning("unable to download applet from '%s', version: %s", appletUrl.c_str(), version.c_str());
        else
            logger_->info("Applet downloaded to cache successfully. Version: %s", version.c_str());
    });
}

// Passes no package and no fallback, with completeOnFailure set, so completion runs once with the
// parameters text or with empty values, including when the URL is not https.
void AppletCache::downloadParamsOnly(std::string const& paramsUrl, Completion completion)
{
    downloadParams(paramsUrl, {}, std::move(completion), {}, true);
}

} // namespace corvale::unattended
