#pragma once
// The agent's applet controller as its session controller drives it: the
// parameters of a remote session to host, and the applet package that can
// run one on its own.

#include <functional>
#include <memory>
#include <string>

namespace common {
class ILogger;
class IParams;
class ITaskQueue;
} // namespace common

namespace corvale::unattended {

class IAppletCache;
class IUserInterfaceController;

class IAppletController {
public:
    // The controller over `cache`, with the agent's parameters (its safe
    // store's "Encrypted" and "Salt" go to a started applet); `ui` is
    // accepted and not kept. `params` must outlive the controller.
    static std::unique_ptr<IAppletController> create(std::unique_ptr<common::ITaskQueue> queue,
                                                     std::unique_ptr<IAppletCache> cache,
                                                     std::shared_ptr<IUserInterfaceController> ui,
                                                     common::IParams& params, std::unique_ptr<common::ILogger> logger);

    virtual ~IAppletController() = default;

    // Fetches the applet (or the fallback package) and the session's
    // parameters, unpacks the applet and starts it.
    virtual void startApplet(std::string const& fallbackUrl, std::string const& appletUrl,
                             std::string const& paramsUrl, std::string const& version) = 0;
    // Fetches the applet of `version` into the cache without starting it.
    virtual void updateApplet(std::string const& appletUrl, std::string const& version) = 0;
    // Fetches the session's parameters and stores them where the hosted
    // session reads them; `done` runs once afterwards, stored or not.
    virtual void downloadParams(std::string const& paramsUrl, std::function<void()> done) = 0;
};

} // namespace corvale::unattended
