#pragma once
// The agent's applet controller: what the applet cache delivers, made
// runnable.
//
// downloadParams() writes a session's downloaded parameters to "params.json"
// in the working folder, where the hosted session reads them.
//
// startApplet() unpacks a downloaded package into a fresh folder
// "var/tmp/Helmora Remote Support - XXXXXX" under the working folder (only
// this user may enter it), through the archive library's listing check;
// writes beside the bundle "HelmoraRemoteSupport.app" a "params.json" with
// the bundle's extended attribute "com.brivant.nimara.params", replaced by
// the downloaded parameters when there are any; and starts the bundle's
// "Contents/MacOS/HelmoraRemoteSupportDaemon" only when the bundle's code
// signature is valid. The daemon gets "-regsvc" and "-SecretParamsFile"
// naming a private file (0600) with the agent's "Encrypted" and "Salt", from
// an argument vector: neither value is ever on a command line. The start
// waits for the daemon's first instance to end, then removes the file.
//
// Every "params.json" is replaced whole (a reader sees the old file or the
// new one), with mode 0600, never through a symbolic link.

#include <filesystem>
#include <memory>
#include <string>

#include "unattended/applet/iapplet_controller.h"

namespace osapi {
class IExtendedAttributes;
}

namespace corvale::unattended {

inline constexpr char kSessionParamsFileName[] = "params.json";
inline constexpr char kAppletBundleName[] = "HelmoraRemoteSupport.app";
inline constexpr char kAppletDaemonName[] = "HelmoraRemoteSupportDaemon";
inline constexpr char kAppletParamsAttribute[] = "com.brivant.nimara.params";

class AppletController final : public IAppletController {
public:
    // What tests replace; an empty member means the system's.
    struct Options {
        // The folder "params.json" and "var/tmp" are in (the process's working folder).
        std::filesystem::path workingFolder;
        osapi::IExtendedAttributes const* extendedAttributes = nullptr;
    };

    AppletController(std::unique_ptr<common::ITaskQueue> queue, std::unique_ptr<IAppletCache> cache,
                     common::IParams& params, std::unique_ptr<common::ILogger> logger, Options options);
    ~AppletController() override;

    void startApplet(std::string const& fallbackUrl, std::string const& appletUrl, std::string const& paramsUrl,
                     std::string const& version) override;
    void updateApplet(std::string const& appletUrl, std::string const& version) override;
    void downloadParams(std::string const& paramsUrl, std::function<void()> done) override;

private:
    void onAppletDownloaded(std::filesystem::path const& package, std::string const& params);
    // The unpacked bundle, or empty.
    std::filesystem::path extractAppletToInstallFolder(std::filesystem::path const& package);
    void launchApplet(std::filesystem::path const& bundle);

    std::unique_ptr<common::ITaskQueue> queue_;
    std::unique_ptr<IAppletCache> cache_;
    common::IParams& params_;
    std::unique_ptr<common::ILogger> logger_;
    Options options_;
};

} // namespace corvale::unattended
