#pragma once
// The agent's cache of remote-support applets: the applet package (an
// archive of the applet's bundle) and a session's parameters (a JSON text).
//
// Packages stay on disk, one folder per applet version under the download
// root ("<main path>/downloads"), so that a version is fetched once; a
// version counts as cached while its folder holds exactly one entry. A
// version names its folder only under the self-update's rule
// (isFolderSafeVersion: no "", "..", "a/b"); any other version has no folder,
// which fails its package download. Parameters are downloaded anew every
// time, and only from https addresses: any other fails as a failed download
// does, with a log line.
//
// When no package can be combined with downloaded parameters, the cache falls
// back to a second address whose package carries its parameters inside itself
// (in its bundle's extended attribute), downloaded into a fresh folder of a
// random name that is never found again.
//
// Everything runs on the main thread: the downloader hands its results to its
// own queue. The cache must outlive every download it started; destroying it
// destroys the downloader, which drops what is still running.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/delegate.h"

namespace common {
class IDownloader;
class ILogger;
} // namespace common

namespace corvale::unattended {

// What a package download reports to the delegate.
enum class AppletDownloadStatus { Started = 0, Succeeded = 1, Failed = 2 };

class IAppletCacheDelegate {
public:
    virtual void onAppletDownloadStatus(AppletDownloadStatus status) = 0;

protected:
    ~IAppletCacheDelegate() = default;
};

class IAppletCache : public common::Delegate<IAppletCacheDelegate> {
public:
    // The package file (empty when none was obtained) and the parameters
    // text (empty when the package came from the fallback address, or when
    // the parameters could not be downloaded).
    using Completion = std::function<void(std::filesystem::path const& package, std::string const& params)>;

    // A cache under "<main path>/downloads" over `downloader`.
    static std::unique_ptr<IAppletCache> create(std::unique_ptr<common::IDownloader>&& downloader);

    ~IAppletCache() override = default;

    // A package and its parameters: the cached package of `version` or a
    // fresh download of `appletUrl`, with the parameters of `paramsUrl`. When
    // an address or the version is empty, the package fails or the
    // parameters fail, the fallback package instead (empty parameters), or an
    // empty package when that fails too. `completion` runs at most once: not
    // at all when the parameters fail and there is no fallback address.
    virtual void download(std::string const& fallbackUrl, std::string const& appletUrl, std::string const& paramsUrl,
                          std::string const& version, Completion completion) = 0;
    // Puts `version` into the cache unless it is there; reports only to the log.
    virtual void downloadAppletOnly(std::string const& appletUrl, std::string const& version) = 0;
    // The parameters alone (3 attempts); `completion` runs once, with an
    // empty package and the parameters, empty when they could not be had.
    virtual void downloadParamsOnly(std::string const& paramsUrl, Completion completion) = 0;
};

class AppletCache final : public IAppletCache {
public:
    // Packages go into folders under `downloadRoot`.
    AppletCache(std::unique_ptr<common::IDownloader> downloader, std::unique_ptr<common::ILogger> logger,
                std::filesystem::path downloadRoot);
    ~AppletCache() override;

    void download(std::string const& fallbackUrl, std::string const& appletUrl, std::string const& paramsUrl,
                  std::string const& version, Completion completion) override;
    void downloadAppletOnly(std::string const& appletUrl, std::string const& version) override;
    void downloadParamsOnly(std::string const& paramsUrl, Completion completion) override;

    // The folder of `version` (a fresh random one for an empty version),
    // created when missing; empty when the version names no folder or it
    // cannot be made.
    std::filesystem::path getDestinationFolder(std::string const& version) const;
    // The package of a cached `version`: the one entry of its folder.
    std::filesystem::path getStoredBinariesPath(std::string const& version) const;

private:
    void downloadApplet(std::string const& url, std::string const& version, Completion completion);
    // `completeOnFailure`: a failure with no fallback still completes.
    void downloadParams(std::string const& paramsUrl, std::filesystem::path const& package, Completion completion,
                        std::string const& fallbackUrl, bool completeOnFailure);
    void tellDelegate(AppletDownloadStatus status);

    std::unique_ptr<common::IDownloader> downloader_;
    std::unique_ptr<common::ILogger> logger_;
    std::filesystem::path downloadRoot_;
};

} // namespace corvale::unattended
